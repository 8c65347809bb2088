// The player's own path for one piece, for the library and the tools: the bytes of a music
// file built by the builder and played by the sequencer through the link into an emulated
// device that keeps the tone commands it takes. Each call runs on a player and a machine
// of its own, so calls from any number of threads run at once, without a lock.
#pragma once

#include "device/device_mode.h"
#include "device/synth.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvlib {

// One note event of one voice, on the tick the device takes it (the first tick of playing
// is 1).
struct VoiceEvent {
    std::uint32_t tick;
    std::uint8_t voice;
    bool on;
    std::int8_t pitch; // -64 to 63, as the device takes it
};

// A piece built as the player builds it.
struct Build {
    int rc = -1;                     // 0 built, -1 refused
    std::string messages;            // everything the builder printed
    std::vector<std::uint8_t> score; // the score table, from index 0 to its end mark
    std::uint32_t length_ticks = 0;  // the ticks it takes to play (score_ticks)
    // Each voice's events, voice by voice in the order each voice sends them: the voice
    // merged alone by the player's own merger and placed on the whole score's groups.
    std::vector<VoiceEvent> events;
};

// debugging: 1 to have the builder's listings in messages, as the player prints them
// with debugging on (the raw bytes asked for).
Build build(const void* bytes, std::size_t size, int debugging = 0);

// The score table's listing, as the player shows it on request.
std::string score_listing(const std::vector<std::uint8_t>& score);

struct Device {
    device::DeviceMode mode = device::DeviceMode::normal;
    std::uint32_t late_reads = 0; // for the late mode
    std::string log_path;         // "" for no log
    // When each tick began, for the log's lines (microseconds); nullptr: 0 for every tick.
    std::uint64_t (*usec)() = nullptr;
};

// A piece loaded, built and played to its end as the player does from its menu, on a
// tick clock of its own that counts from 1.
struct Play {
    Build build; // its messages are the builder's only
    // Everything the player wrote, loading and playing: the builder's messages, the
    // playing line, "Handshake error 1".
    std::string output;
    // What the player wrote apart from the lines that only guide (the playing line): its
    // messages, errors and warnings.
    std::string messages;
    std::vector<device::ToneCommand> commands; // as the device took them, switch-off included
    std::uint8_t hs_error = 0;                 // the link's code when the device failed
    bool played = false;                       // the ticks ran and no handshake failed
    std::string log_error;                     // why the device log could not be opened
    bool log_failed = false;                   // writing the log failed (told on stderr)
};

Play play(const void* bytes, std::size_t size, const Device& device);

// The same for the music file `name` read through these files, as the menu reads it (its
// messages when it cannot be opened or read); build is not filled in. A break may wind it
// down (wind_down).
Play play_named(platform::Files& files, const char* name, const Device& device);

// For a break, from any thread, while pieces may be playing through play_named: no tick
// runs any more, every pitch is switched off on their devices (when they had begun to
// play) and their logs are written out. The pieces' own threads stay where they are: only
// for a program about to end.
void wind_down();

} // namespace qvlib
