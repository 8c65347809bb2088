// The sound device on the printer port: the registers the link uses and the commands it
// sends. Each byte goes out on the data lines with a strobe on control bit 0, handshaken
// on status bit 6.
#pragma once

#include <cstdint>

namespace platform {

// The first printer port's usual base address, where the emulated device answers.
constexpr std::uint16_t LPT1_BASE = 0x378;

// Register addresses from the port's base: data at the base itself.
constexpr std::uint16_t STATUS_OFFSET = 1;  // read: the device's status
constexpr std::uint16_t CONTROL_OFFSET = 2; // written: the strobe

// Status bit 6: set while the device can take a byte, cleared once it has taken the
// strobed one.
constexpr std::uint8_t STATUS_READY = 0x40;
constexpr std::uint8_t CONTROL_STROBE = 0x01;

constexpr std::uint8_t CMD_NOTE_ON = 0xD0;  // then pitch, tag, 0
constexpr std::uint8_t CMD_NOTE_OFF = 0xD8; // then pitch, tag

// The pitches the device sounds: the score keeps a pitch's low 7 bits, and the link
// sign-extends them again.
constexpr int PITCH_LOWEST = -64;
constexpr int PITCH_HIGHEST = 63;
// Calls f(pitch) for every pitch the device sounds, lowest first: the one walk behind
// every "all notes off".
template <class F> void each_pitch(F f) {
    for (int pitch = PITCH_LOWEST; pitch <= PITCH_HIGHEST; ++pitch)
        f(pitch);
}
// Set in a score pair's pitch byte for a note-off, clear for a note-on.
constexpr std::uint8_t NOTE_OFF_BIT = 0x80;

// Every handshake wait counts down from this before each status read and gives up at 0:
// 999 reads at most.
constexpr int HANDSHAKE_BUDGET = 1000;

// An emulated device that is late shows ready on the Nth status read of each wait, N from
// 1 to this; every wait gives up long before.
constexpr std::uint32_t MAX_LATE_READS = 100000;

} // namespace platform
