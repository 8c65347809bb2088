// A test's commands rendered through the player's WAV writer and read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/wav_sound.h"
#include "testing/sound.h"

namespace fakes {

// The commands played through a WAV file at the given rate, read back; ok is false when
// that failed.
inline WavData render_wav(const std::vector<device::ToneCommand>& commands, const std::string& name,
                          int rate = device::SAMPLE_RATE) {
    ScratchFile f(name);
    std::string error;
    std::unique_ptr<audio::WavSound> s = audio::WavSound::open(f.path(), error, rate);
    if (s == nullptr) {
        return {};
    }
    play(*s, commands);
    s->finish();
    return read_wav(f.path());
}

} // namespace fakes
