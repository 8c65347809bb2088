#include "device/wav_sound.h"

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace device {

namespace {
constexpr std::size_t CHUNK = 4096;
}

std::unique_ptr<WavSound> WavSound::open(const std::string& path) {
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(
            stderr,
            "quorvelandine: cannot write the sound file %s: %s; the device plays silently\n",
            path.c_str(), sf_strerror(nullptr));
        return nullptr;
    }
    // The header is brought up to date with every write, so even a run that dies without
    // finishing leaves a file that plays.
    if (sf_command(f, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE) != SF_TRUE) {
        std::fprintf(
            stderr,
            "quorvelandine: cannot keep the header of %s up to date; it is completed at the end\n",
            path.c_str());
    }
    std::unique_ptr<WavSound> s(new WavSound(f, path));
    try {
        s->writer_ = std::thread([p = s.get()] { p->run(); });
    } catch (const std::system_error& e) {
        std::fprintf(
            stderr, "quorvelandine: cannot start the writer of %s: %s; the device plays silently\n",
            path.c_str(), e.what());
        s->finished_ = true;
        if (sf_close(f) != 0) {
            std::fprintf(stderr, "quorvelandine: cannot close %s\n", path.c_str());
        }
        return nullptr;
    }
    return s;
}

WavSound::WavSound(sf_private_tag* file, std::string path) : file_(file), path_(std::move(path)) {}

WavSound::~WavSound() {
    finish();
}

void WavSound::note_on(std::uint32_t tick, std::int8_t pitch) {
    push(tick, pitch, true);
}

void WavSound::note_off(std::uint32_t tick, std::int8_t pitch) {
    push(tick, pitch, false);
}

void WavSound::push(std::uint32_t tick, std::int8_t pitch, bool on) {
    if (finishing_.load(std::memory_order_relaxed)) {
        return;
    }
    ToneCommand c{tick, pitch, static_cast<std::uint8_t>(on ? 1 : 0)};
    // Only a tick source running far faster than real time can fill the queue; the writer
    // never waits for this thread, so the room comes.
    while (!queue_.push(c)) {
        std::this_thread::yield();
    }
}

void WavSound::finish() {
    std::lock_guard<std::mutex> lock(finish_mutex_);
    if (finished_) {
        return;
    }
    finished_ = true;
    finishing_.store(true, std::memory_order_release);
    writer_.join();
    if (sf_close(file_) != 0) {
        std::fprintf(stderr, "quorvelandine: cannot complete the sound file %s\n", path_.c_str());
    }
    file_ = nullptr;
}

void WavSound::run() {
    using namespace std::chrono_literals;
    ToneCommand c;
    for (;;) {
        bool stopping = finishing_.load(std::memory_order_acquire);
        bool any = false;
        while (queue_.pop(c)) {
            play(c);
            any = true;
        }
        if (stopping) {
            break;
        }
        if (!any) {
            std::this_thread::sleep_for(2ms);
        }
    }
    // Sample by sample, so the file ends exactly with the last release.
    synth_.release_all();
    while (!synth_.silent()) {
        render(1);
    }
}

void WavSound::play(const ToneCommand& c) {
    std::uint64_t at = tick_to_sample(c.tick);
    while (position_ < at) {
        std::uint64_t left = at - position_;
        render(left < CHUNK ? static_cast<std::size_t>(left) : CHUNK);
    }
    synth_.apply(c);
}

void WavSound::render(std::size_t n) {
    std::int16_t buf[CHUNK];
    synth_.render(buf, n);
    position_ += n;
    if (failed_) {
        return;
    }
    sf_count_t wrote = sf_write_short(file_, buf, static_cast<sf_count_t>(n));
    if (wrote != static_cast<sf_count_t>(n)) {
        std::fprintf(
            stderr,
            "quorvelandine: cannot write the sound file %s: %s; the rest of the sound is lost\n",
            path_.c_str(), sf_strerror(file_));
        failed_ = true;
    }
}

} // namespace device
