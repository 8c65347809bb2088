// Which voice sends each of a built score's events: every voice merged alone by the
// player's own merger and its events placed on the whole table's groups.
#pragma once

#include "builder/builder.h"
#include "lib/player_path.h"

#include <cstdint>
#include <vector>

namespace qvlib {

// The builder's score table from index 0 to its end mark.
std::vector<std::uint8_t> score_copy(const core::Builder& builder);

// The events of each voice of the piece the builder has just built, voice by voice in the
// order each voice sends them, on the ticks the whole table (`whole`) plays them. The
// builder's score table is left as each voice alone makes it.
std::vector<VoiceEvent> voice_events(core::Builder& builder,
                                     const std::vector<std::uint8_t>& whole);

} // namespace qvlib
