// quorvelandine FILE.MUS...: the files played in turn on the menu's outputs, with the
// transport keys and a status line on a terminal.
#pragma once

#include "host/command_line.h"
#include "host/host_config.h"

#include <cstddef>
#include <string>

namespace app {

// A piece's place in the queue as the status line shows it: a to z, then aa, ab, ...
std::string queue_letter(std::size_t index);

// Plays cl.files in turn until the last one ends or a quit key; the exit status: 2 when
// the outputs cannot be opened, 1 when an output failed or a piece could not be played
// (unreadable, refused, or a device that failed the handshake), else 0.
int play_files(const host::HostConfig& cfg, const host::CommandLine& cl);

} // namespace app
