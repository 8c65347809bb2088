// What the parser keeps about the file it parsed last, beyond the public tables: where its
// end byte stands, and the bytes themselves, which the phrase expansion and the voice
// arrangement read later.
#pragma once

#include <cstdint>

namespace core {

// Position of the file's end byte 0xFF. A file that is only the end byte has it at 0, so
// "none" needs a value of its own.
constexpr std::int16_t END_P_NONE = -1;
extern std::int16_t end_p;

// The buffer and the length that the last parse_music call was given.
extern const std::uint8_t* parsed_music;
extern std::int16_t parsed_len;

} // namespace core
