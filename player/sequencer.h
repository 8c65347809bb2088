// The tick sequencer over the score table: what its cursor holds while no score plays.
// The sequencer itself, the state it shares with the main program and the note-offs of a
// break are the Player's (player/player.h).
#pragma once

#include <cstdint>

namespace core {

constexpr std::uint16_t MUSIC_P_IDLE = 0xFFFF; // no score playing: before a start, after the end

} // namespace core
