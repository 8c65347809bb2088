// What the host's settings ask of the emulated device and its sound.
#pragma once

#include "audio/sound_factory.h"
#include "device/device_mode.h"
#include "host/host_config.h"

namespace app {

// The emulated device's mode for the sim ports (normal for the others).
device::DeviceMode device_mode(host::PortKind port);

audio::SoundKind sound_kind(host::AudioKind audio);

} // namespace app
