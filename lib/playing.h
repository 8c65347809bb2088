// The pieces the program is playing now through play_named, for a break: a break winds
// them down from the signal watch's thread (wind_down in lib/player_path.h).
#pragma once

#include "device/emulated_device.h"
#include "lib/piece_machine.h"
#include "player/player.h"

namespace qvlib {

struct Playing {
    StepTicks* ticks;
    device::EmulatedDevice* device;
    core::Player* player;
};

// Between these two the piece is wound down by a break.
void playing_begins(Playing& p);
void playing_ends(Playing& p);

} // namespace qvlib
