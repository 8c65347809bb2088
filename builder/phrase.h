// Phrase expansion: a phrase of the music file, at a voice's transposition, appended to
// the note buffer as (pitch, duration byte) entries.
#pragma once

#include <cstdint>

namespace core {

constexpr int NOTES_SIZE = 5000;   // bytes: 2,500 entries of two bytes
constexpr std::uint8_t REST = 128; // the pitch byte of a rest

} // namespace core
