// --render: pieces played without the menu, each into a WAV file, on the fast clock.
#pragma once

#include "host/command_line.h"
#include "host/host_config.h"

namespace render {

// Loads, builds and plays every piece as the menu does, through the library's player path
// (lib/player_path.h): each on that path's own tick clock, which runs every tick at once
// and counts from 1, with an emulated device of its own whose tone commands sound into
// the piece's WAV file; a one-line summary for each on standard error. 0 when every
// piece was written, 1 when one was refused or failed (its file is not left behind), 2
// when OUT cannot be used.
int run(const host::HostConfig& cfg, const host::CommandLine& cl);

} // namespace render
