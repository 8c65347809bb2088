// What a piece from the menu plays on when the emulated device stands behind the port:
// the tick thread, the device and its sound, wired for the program host, and what a break
// or the end does to them; and the line that refuses a device log that cannot be created,
// which --render gives too (its device is the library's own, lib/player_path.h).
#pragma once

#include "device/emulated_device.h"
#include "device/sound.h"
#include "host/host_config.h"
#include "host/tick_thread.h"
#include "platform/machine.h"
#include "player/player.h"

#include <memory>
#include <string>

namespace app {

// The line that refuses a start whose device log cannot be created.
std::string device_log_refusal(const std::string& path, const std::string& why);

// Puts ticks in the machine as its tick source, then the emulated device the settings ask
// for as its port (the device's log writer asks the tick source whether a later tick has
// begun), its notes going to sound and its log written out whenever the ticks stop.
// nullptr with error set to the refusal, and nothing put in, when the log cannot be
// created.
std::unique_ptr<device::EmulatedDevice>
wire_emulated_device(const host::HostConfig& cfg, host::ThreadTickSource& ticks,
                     device::Sound* sound, platform::Machine& machine, std::string& error);

// What a piece plays with, as a break finds it; any of them may be missing.
struct Playing {
    host::ThreadTickSource* ticks = nullptr;
    device::EmulatedDevice* device = nullptr;
    device::Sound* sound = nullptr;
    core::Player* player = nullptr;
};

// Stops the ticks; after a break (broken), once a piece has begun on a port, switches
// every pitch off; then writes the device log out and finishes the sound. A normal end
// comes from the menu, after every piece has already been switched off.
void wind_down(const Playing& p, bool broken);

} // namespace app
