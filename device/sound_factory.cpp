#include "device/sound_factory.h"

#include <cstdio>
#include <strings.h>

#include "device/live_sound.h"
#include "device/wav_sound.h"

namespace device {

std::unique_ptr<Sound> make_sound(const std::string& setting) {
    if (setting.empty() || setting == "auto") {
        return LiveSound::open();
    }
    if (setting == "off") {
        return nullptr;
    }
    if (setting.size() > 4 && strcasecmp(setting.c_str() + setting.size() - 4, ".wav") == 0) {
        return WavSound::open(setting);
    }
    std::fprintf(stderr, "quorvelandine: unknown audio setting '%s'; the device plays silently\n",
                 setting.c_str());
    return nullptr;
}

} // namespace device
