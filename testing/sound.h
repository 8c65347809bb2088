// Helpers shared by the sound tests: scratch files, WAV reading, measuring tones.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/sound.h"
#include "device/synth.h"
#include "testing/helpers.h"

namespace fakes {

// A sound that keeps what it heard, one "on TICK PITCH" or "off TICK PITCH" a note.
struct HeardSound : device::Sound {
    std::vector<std::string> heard;
    void note_on(std::uint32_t tick, std::int8_t p) override {
        heard.push_back("on " + std::to_string(tick) + " " + std::to_string(p));
    }
    void note_off(std::uint32_t tick, std::int8_t p) override {
        heard.push_back("off " + std::to_string(tick) + " " + std::to_string(p));
    }
    void finish() override {}
};

// A fresh path in the test's scratch directory, removed when it goes out of scope.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& name) {
        const char* bin = std::getenv("QV_BINARY_DIR");
        std::filesystem::path dir = bin != nullptr ? std::filesystem::path(bin) / "sound-scratch"
                                                   : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(dir);
        path_ = (dir / (std::to_string(::getpid()) + "-" + name)).string();
        std::filesystem::remove(path_);
    }
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct WavData {
    SF_INFO info{};
    std::vector<std::int16_t> samples;
    bool ok = false;
};

inline WavData read_wav(const std::string& path) {
    WavData w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (f == nullptr) {
        return w;
    }
    w.samples.resize(static_cast<std::size_t>(w.info.frames) *
                     static_cast<std::size_t>(w.info.channels));
    sf_count_t got = sf_read_short(f, w.samples.data(), static_cast<sf_count_t>(w.samples.size()));
    w.ok = got == static_cast<sf_count_t>(w.samples.size());
    sf_close(f);
    return w;
}

inline std::vector<std::int16_t> read_raw(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return s;
}

inline void play(device::Sound& s, const std::vector<device::ToneCommand>& commands) {
    for (const device::ToneCommand& c : commands) {
        if (c.on) {
            s.note_on(c.tick, c.pitch);
        } else {
            s.note_off(c.tick, c.pitch);
        }
    }
}

inline device::ToneCommand on(std::uint32_t tick, int pitch) {
    return {tick, static_cast<std::int8_t>(pitch), 1};
}
inline device::ToneCommand off(std::uint32_t tick, int pitch) {
    return {tick, static_cast<std::int8_t>(pitch), 0};
}

inline std::size_t at(std::uint32_t tick) {
    return static_cast<std::size_t>(device::tick_to_sample(tick));
}

inline std::size_t first_nonzero(const std::vector<std::int16_t>& v, std::size_t from = 0) {
    for (std::size_t i = from; i < v.size(); ++i) {
        if (v[i] != 0) {
            return i;
        }
    }
    return v.size();
}

// The commands played through one tone generator at the given rate, each at its tick's
// sample, and every tone then let fade out: what a WAV file of them holds.
inline std::vector<std::int16_t> synth_render(const std::vector<device::ToneCommand>& commands,
                                              int rate = device::SAMPLE_RATE) {
    device::Synth synth(rate);
    std::vector<std::int16_t> out;
    for (const device::ToneCommand& c : commands) {
        std::size_t to = static_cast<std::size_t>(device::tick_to_sample(c.tick, rate));
        std::size_t from = out.size();
        out.resize(to > from ? to : from);
        synth.render(out.data() + from, out.size() - from);
        synth.apply(c);
    }
    synth.release_all();
    while (!synth.silent()) {
        std::int16_t one;
        synth.render(&one, 1);
        out.push_back(one);
    }
    return out;
}

// The level of samples [from, from + n) in dB (of one step squared).
inline double level_db(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    return 10 * std::log10(sum / static_cast<double>(n));
}

// The largest difference between neighbouring samples in [from, to).
inline int largest_step(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int m = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        int d = std::abs(s[i] - s[i - 1]);
        m = d > m ? d : m;
    }
    return m;
}

// Little-endian numbers in a file's bytes, such as a WAV header's.
inline std::uint64_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// The frequency of the tone in samples [from, to) at the given rate, from its upward zero
// crossings, placed between samples by straight-line interpolation.
inline double measure_hz(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to,
                         int rate = device::SAMPLE_RATE) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double t =
                static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
            if (first < 0) {
                first = t;
            }
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    return (crossings - 1) * rate / (last - first);
}

// Magnitude of the component at hz in samples [from, from + n) at the given rate, Hann
// windowed.
inline double magnitude_at(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n,
                           double hz, int rate = device::SAMPLE_RATE) {
    double re = 0;
    double im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        double a = 2 * M_PI * hz * static_cast<double>(i) / rate;
        re += w * s[from + i] * std::cos(a);
        im += w * s[from + i] * std::sin(a);
    }
    return std::hypot(re, im);
}

} // namespace fakes
