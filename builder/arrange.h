// The voice arrangement interpreter: runs the four voices' command pairs, expands the
// phrases they play into the note buffer, then has the voices merged into the score.
#pragma once

#include "builder/music_format.h"

#include <cstdint>

namespace core {

// First and last byte of each voice's entries in `notes`; an empty voice has its last one
// below its first.
extern std::int16_t voice_start[VOICES];
extern std::int16_t voice_last[VOICES];

// Always 0.
std::int16_t arrange_voices(std::int16_t debugging);

} // namespace core
