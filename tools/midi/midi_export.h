// A music file as a Standard MIDI File: format 1, a tempo track and one track for each
// of the four voices on channels 1 to 4, 15 MIDI ticks to the device tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace midi {

constexpr std::uint8_t SQUARE_PROGRAM = 80; // General MIDI "Lead 1 (square)", counted from 0
constexpr std::uint8_t EXPORT_VELOCITY = 100;

struct Export {
    bool ok = false;
    std::string messages;           // the builder's own, as the player would print them
    std::vector<std::string> notes; // lines for standard error: what was left out
    std::vector<std::uint8_t> file;
};

// Each event at export_tick of its playing tick, so that every event keeps its distance
// from the first in device ticks.
Export export_midi(const std::vector<std::uint8_t>& music);

} // namespace midi
