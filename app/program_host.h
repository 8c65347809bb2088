// The Linux host behind the machine interfaces for one run of the program: the settings,
// the outputs the user asked for, the tick thread, the port and its device, the console
// and the directory, and what a break, a stop and the end have to put right.
#pragma once

#include "host/host_config.h"
#include "shell/shell.h"

#include <string>

namespace app {

// The program's player: its one instance of the core, static as the design's buffers are,
// on the host's objects between open_host and close_host.
extern core::Shell the_player;

// After start_signal_watch() and hold_standard_descriptors(), in the directory to play
// from. false with a one-line error (an output that cannot be created): a refused start.
bool open_host(const host::HostConfig& cfg, std::string& error);

// The normal end: stops the ticks, finishes the sound, restores the terminal and takes
// the host down. The exit status: 0, or 1 when an output failed while running.
int close_host();

} // namespace app
