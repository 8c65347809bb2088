/*
 * Opens the output that kind selects and hands its ownership to the caller; error gets text only
 * when opening the WAV file yields null.
 */
#include "device/sound_factory.h"

#include "device/live_sound.h"
#include "device/wav_sound.h"
#include "platform/quote.h"

namespace device {

std::unique_ptr<Sound> make_sound(host::AudioKind kind, const std::string& wav_path,
                                  std::string& error) {
    // Cleared first, so the null returned for off never carries an earlier call's message.
    error.clear();
    switch (kind) {
    case host::AudioKind::live:
        return LiveSound::open();
    case host::AudioKind::off:
        return nullptr;
    case host::AudioKind::wav:
        break;
    }
    std::string why;
    std::unique_ptr<Sound> s = WavSound::open(wav_path, why);
    if (!s)
        error =
            "cannot create the sound file " + platform::quote_for_message(wav_path) + ": " + why;
    return s;
}

} // namespace device
