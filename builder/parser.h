// The music file's records: where each phrase and each voice arrangement begins.
#pragma once

#include "builder/music_format.h"

#include <cstdint>

namespace core {

extern std::uint16_t phrases[PHRASES]; // body positions, 0 = absent
extern std::uint16_t voices[VOICES];   // body positions, 0 = absent
extern std::uint16_t misc_p;           // body position of the information record, 0 = none

// Walks the records of a loaded file, lists them with debugging on, and on success has
// the voices arranged and the score table written. 0 = done, -1 = refused (reported).
std::int16_t parse_music(const std::uint8_t* buffer, std::int16_t length, std::int16_t debugging);

} // namespace core
