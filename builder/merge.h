// The voice merger: lays the four voices on one time line and writes the score table.
#pragma once

#include "builder/music_format.h" // the duration byte and the dur_tab and gap_tab tables

#include <cstdint>

namespace core {

// Entries whose duration code (bits 0-6) is 12 or more have no length in the tables:
// they are dropped, taking no time and sending nothing, as junk pairs are in a phrase.
void merge_voices(const std::int16_t start[VOICES], const std::int16_t last[VOICES]);

} // namespace core
