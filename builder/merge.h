// The voice merger: lays the four voices on one time line and writes the score table.
#pragma once

#include <cstdint>

constexpr std::uint8_t NO_GAP = 0x80; // duration byte: hold the note for its full length
constexpr std::uint8_t DURATION_CODES = 12;

extern const std::uint8_t dur_tab[DURATION_CODES]; // length of an entry, ticks
extern const std::uint8_t gap_tab[DURATION_CODES]; // silent ticks at its end

// Entries whose duration code (bits 0-6) is 12 or more have no length in the tables:
// they are dropped, taking no time and sending nothing, as junk pairs are in a phrase.
void merge_voices(const std::int16_t start[4], const std::int16_t last[4]);
