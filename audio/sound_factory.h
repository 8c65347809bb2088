// Where the emulated device's sound goes, from the setting of QUORVELANDINE_AUDIO.
#pragma once

#include <memory>
#include <string>

#include "device/sound.h"

namespace audio {

enum class SoundKind { live, off, wav };

// live: the system's audio output; off: none; wav: that WAV file. nullptr with error
// empty means the device plays silently (off, or no audio output, which has been told in
// one line on standard error); nullptr with error set means a WAV file that cannot be
// created, with the one line to refuse the start with.
std::unique_ptr<device::Sound> make_sound(SoundKind kind, const std::string& wav_path,
                                          std::string& error);

} // namespace audio
