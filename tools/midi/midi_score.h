// What mus-midi needs of the program's own builder: a piece built exactly as the player
// builds it, the score table read as the tick handler plays it, and each voice's events
// on the ticks the device takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace midi {

// One score tick is 16,384 periods of the 1,193,182 Hz timer clock.
constexpr double SCORE_TICK_USEC = 16384.0 * 1e6 / 1193182.0;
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

// Builds the piece with the player's parser, arrangement, merger and score writer;
// what the builder printed is kept in `messages`. 0 built, -1 refused.
struct Build {
    int rc = -1;
    std::string messages;
};
Build build_piece(const std::vector<std::uint8_t>& bytes);

// A group of the score table as the tick handler sends it: `tick` counts from the first
// tick of playing (1), and `pairs` holds its event pairs in the order sent.
struct Group {
    std::uint32_t tick;
    std::vector<std::uint8_t> pairs;
};
// The score table as it stands now, from index 0 to its end mark.
std::vector<Group> score_groups();

// One note event of one voice: `tick` is the playing tick of its group (first tick 1).
struct VoiceEvent {
    std::uint32_t tick;
    std::uint8_t voice;
    bool on;
    std::int8_t pitch; // -64 to 63, as the device takes it
};

// Every event of the piece just built by build_piece, voice by voice in the order each
// voice sends them, on the ticks of the whole score: the four voices' entries are merged
// once alone each by the player's own merger and placed on the full score's groups.
std::vector<VoiceEvent> voice_events();

} // namespace midi
