// What the host's settings ask of the emulated device and its sound.
#pragma once

#include "device/device_mode.h"
#include "device/sound_factory.h"
#include "host/host_config.h"

namespace app {

// The emulated device's mode for the sim ports (normal for the others).
device::DeviceMode device_mode(host::PortKind port);

device::SoundKind sound_kind(host::AudioKind audio);

} // namespace app
