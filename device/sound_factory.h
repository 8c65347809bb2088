// Where the emulated device's sound goes, from the setting of QUORVELANDINE_AUDIO.
#pragma once

#include <memory>
#include <string>

#include "device/sound.h"

namespace device {

// "" or "auto": the system's audio output; "off": none; a path ending in ".wav": that
// WAV file. nullptr means the device plays silently; every reason other than "off" has
// been told in one line on standard error.
std::unique_ptr<Sound> make_sound(const std::string& setting);

} // namespace device
