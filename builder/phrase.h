// Phrase expansion: a phrase of the music file, at a voice's transposition, appended to
// the note buffer as (pitch, duration byte) entries.
#pragma once

#include <cstdint>

namespace core {

constexpr int NOTES_SIZE = 5000;   // bytes: 2,500 entries of two bytes
constexpr std::uint8_t REST = 128; // the pitch byte of a rest

extern std::uint8_t notes[NOTES_SIZE];
extern std::int16_t note_p; // byte index of the next free entry, even, 0 to NOTES_SIZE

// Appends phrase `phrase` (0-9; any other number is undefined) at `transposition`.
void vphrase(std::int16_t debugging, std::int16_t transposition, std::int16_t phrase);

} // namespace core
