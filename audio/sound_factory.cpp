/*
 * Chooses the sound output for a setting and, for a WAV file that cannot be opened, words the
 * error with the quoted path.
 */
#include "audio/sound_factory.h"

#include "audio/live_sound.h"
#include "audio/wav_sound.h"
#include "platform/quote.h"

namespace audio {

std::unique_ptr<device::Sound> make_sound(SoundKind kind, const std::string& wav_path,
                                          std::string& error) {
    // A message left from an earlier call would make the nullptr for off look like a failure.
    error.clear();
    switch (kind) {
    case SoundKind::live:
        return LiveSound::open();
    case SoundKind::off:
        return nullptr;
    case SoundKind::wav:
        break;
    }
    std::string why;
    std::unique_ptr<device::Sound> s = WavSound::open(wav_path, why);
    if (!s)
        error =
            "cannot create the sound file " + platform::quote_for_message(wav_path) + ": " + why;
    return s;
}

} // namespace audio
