// The link to the sound device on the printer port: one command packet at a time, each
// byte handshaken on status bit 6 against the strobe (the Player's, player/player.h).
#pragma once

#include <cstdint>

namespace core {

// A 7-bit two's complement pitch (bit 7 ignored) as an 8-bit one.
std::uint8_t sext7(std::uint8_t b);

} // namespace core
