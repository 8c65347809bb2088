// What mus-midi needs of the program's own builder: a piece built exactly as the player
// builds it, its score table read as the tick handler plays it, and the device's tick.
#pragma once

#include "lib/player_path.h"
#include "platform/tick_period.h"

#include <cstdint>
#include <string>
#include <vector>

namespace midi {

// One score tick, in microseconds.
constexpr double SCORE_TICK_USEC = platform::TICK_SECONDS * 1e6;
// In the files mus-midi writes, a quarter is 32 device ticks (the examples' quarter note)
// at 439,403 microseconds, 0.21 microseconds a quarter (1.5 millionths) short of exact, and
// 480 MIDI ticks: 15 MIDI ticks to the device tick. Every event is written at its own
// device tick; readers that count in milliseconds keep such a division in line, where at
// one MIDI tick to the device tick some play notes a few milliseconds early.
constexpr std::uint16_t EXPORT_DIVISION = 480;
constexpr std::uint32_t MIDI_TICKS_PER_TICK = 15;
constexpr std::uint32_t EXPORT_TEMPO = 439403;
// The MIDI tick of playing tick `tick` (the first is 1): a piece whose first group has
// delay 0 starts at MIDI tick 0.
constexpr std::uint32_t export_tick(std::uint32_t tick) {
    return (tick - 1) * MIDI_TICKS_PER_TICK;
}
// The lowest pitch a MIDI key can hold: key 0 is pitch -60.
constexpr int KEY_OF_PITCH_0 = 60;

// The piece built by the player's own builder (lib/player_path.h): its result, the
// builder's messages, the score table and each voice's events on the device's ticks.
using Build = qvlib::Build;
using VoiceEvent = qvlib::VoiceEvent;
Build build_piece(const std::vector<std::uint8_t>& bytes);

// A group of the score table as the tick handler sends it: `tick` counts from the first
// tick of playing (1), and `pairs` holds its event pairs in the order sent.
struct Group {
    std::uint32_t tick;
    std::vector<std::uint8_t> pairs;
};
std::vector<Group> score_groups(const std::vector<std::uint8_t>& score);

} // namespace midi
