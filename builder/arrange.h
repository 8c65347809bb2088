// The voice arrangement interpreter: runs the four voices' command pairs, expands the
// phrases they play into the note buffer, then has the voices merged into the score.
#pragma once

#include <cstdint>

// First and last byte of each voice's entries in `notes`; an empty voice has its last one
// below its first.
extern std::int16_t voice_start[4];
extern std::int16_t voice_last[4];

// A voice's control state is only its pair number (1-255) and its loop count (0-255), so
// a voice that ends by itself executes at most 255 * 256 commands; one that reaches this
// many never ends and is stopped.
constexpr std::int32_t MAX_VOICE_COMMANDS = 256 * 256;

// Always 0.
std::int16_t arrange_voices(std::int16_t debugging);
