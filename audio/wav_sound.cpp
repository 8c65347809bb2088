#include "audio/wav_sound.h"

#include "output/safe_output.h"
#include "platform/quote.h"
#include "platform/tell.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace audio {

std::unique_ptr<WavSound> WavSound::open(const std::string& path, std::string& error, int rate) {
    auto out = std::make_unique<output::SafeOutput>();
    output::SafeOutput::Options o;
    o.seekable = true;
    o.wait_for_reader = false;
    if (!out->open(path, o, error)) return nullptr;
    // The header first, for a file of no samples: whatever happens later, the file says
    // no more than it holds.
    std::unique_ptr<SampleFile> file = SampleFile::start(*out, FileFormat::wav, rate, error);
    if (!file) return nullptr;
    std::unique_ptr<WavSound> s(new WavSound(std::move(out), path, std::move(file), rate));
    try {
        s->writer_ = std::thread([p = s.get()] { p->run(); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start its writer: ") + e.what();
        s->finished_ = true;
        return nullptr;
    }
    return s;
}

std::unique_ptr<WavSound> WavSound::open(const std::string& path) {
    std::string error;
    auto s = open(path, error);
    if (!s)
        platform::tell("cannot write the sound file %s: %s",
                       platform::quote_for_message(path).c_str(), error.c_str());
    return s;
}

WavSound::WavSound(std::unique_ptr<output::SafeOutput> out, std::string path,
                   std::unique_ptr<SampleFile> file, int rate)
    : out_(std::move(out)), path_(std::move(path)), file_(std::move(file)), synth_(rate) {}

WavSound::~WavSound() {
    WavSound::finish(); // this class's own: nothing derived is left by now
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
    device::ToneCommand c{tick, pitch, static_cast<std::uint8_t>(on ? 1 : 0)};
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
    {
        std::lock_guard<std::mutex> wake(wake_mutex_);
        finishing_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
    writer_.join();
    // The header has followed every write, and a failed one was cut back to the samples
    // that went in whole.
    std::string why;
    if (!failed_ && !file_->finish(why)) {
        platform::tell("cannot complete the sound file %s: %s",
                       platform::quote_for_message(path_).c_str(), why.c_str());
        failed_ = true;
    }
    // A file that failed is not put in place: what had the name keeps it.
    std::string error;
    if (failed_) {
        out_->abandon();
    } else if (!out_->commit(error)) {
        platform::tell("cannot write the sound file %s: %s",
                       platform::quote_for_message(path_).c_str(), error.c_str());
        failed_ = true;
    }
}

void WavSound::run() {
    using namespace std::chrono_literals;
    device::ToneCommand c;
    bool idle = false;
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
            // Nothing came for a while: everything up to the last command goes to the
            // file, so a run that dies now leaves a file that holds it. (Not at once:
            // a fast clock's commands come in bursts.)
            if (idle) {
                write_pending();
            }
            idle = true;
            std::unique_lock<std::mutex> lock(wake_mutex_);
            wake_.wait_for(lock, 2ms, [this] { return finishing_.load(); });
        } else {
            idle = false;
        }
    }
    // Sample by sample, so the file ends exactly with the last release.
    synth_.release_all();
    while (!synth_.silent()) {
        std::int16_t one;
        synth_.render(&one, 1);
        pending_.push_back(one);
    }
    write_pending();
}

void WavSound::play(const device::ToneCommand& c) {
    std::uint64_t at = device::tick_to_sample(c.tick, rate());
    advance(at < position_ ? position_ : at);
    synth_.apply(c);
}

// Renders up to sample to, writing as the samples pile up.
void WavSound::advance(std::uint64_t to) {
    while (position_ < to) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(to - position_, PENDING - pending_.size()));
        const std::size_t at = pending_.size();
        pending_.resize(at + n);
        synth_.render(pending_.data() + at, n);
        position_ += n;
        if (pending_.size() >= PENDING) write_pending();
    }
}

void WavSound::write_pending() {
    std::string why;
    if (!failed_ && !file_->write(pending_.data(), pending_.size(), why)) {
        platform::tell("cannot write the sound file %s: %s; the rest of the sound is lost",
                       platform::quote_for_message(path_).c_str(), why.c_str());
        failed_ = true;
    }
    pending_.clear();
}

} // namespace audio
