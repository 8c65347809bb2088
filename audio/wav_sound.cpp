#include "audio/wav_sound.h"

#include "audio/wav_header.h"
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

namespace {
// Renderers beside the writer: a few are plenty for a file that a fast clock fills.
unsigned renderers() {
    unsigned n = std::thread::hardware_concurrency();
    return n <= 1 ? 0 : (n > 8 ? 8 : n - 1);
}
} // namespace

namespace {

// All n bytes at offset at, going on after a short or interrupted write; false with errno
// set (0 when nothing more would go) when they cannot all be written.
bool write_at(int fd, const unsigned char* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = 0;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return true;
}

// The header that says the file holds samples samples.
bool write_header(int fd, int rate, std::uint64_t samples) {
    const auto h = wav_header(rate, 2 * samples);
    return write_at(fd, h.data(), h.size(), 0);
}

} // namespace

std::unique_ptr<WavSound> WavSound::open(const std::string& path, std::string& error, int rate) {
    auto out = std::make_unique<output::SafeOutput>();
    output::SafeOutput::Options o;
    o.seekable = true;
    o.wait_for_reader = false;
    if (!out->open(path, o, error)) return nullptr;
    output::SafeOutput& ref = *out;
    return start(ref, std::move(out), path, rate, error);
}

std::unique_ptr<WavSound> WavSound::start(output::SafeOutput& out,
                                          std::unique_ptr<output::SafeOutput> owned,
                                          const std::string& path, int rate, std::string& error) {
    // The header first, for a file of no samples: whatever happens later, the file says
    // no more than it holds.
    if (!write_header(out.fd(), rate, 0)) {
        error = std::string("cannot start a WAV file there: ") +
                (errno ? std::strerror(errno) : "the write failed");
        return nullptr;
    }
    std::unique_ptr<WavSound> s(new WavSound(out, std::move(owned), path, rate));
    try {
        s->writer_ = std::thread([p = s.get()] { p->run(); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start its writer: ") + e.what();
        s->finished_ = true;
        return nullptr;
    }
    return s;
}

namespace {

std::unique_ptr<WavSound> told(std::unique_ptr<WavSound> s, const std::string& path,
                               const std::string& error) {
    if (!s)
        platform::tell("cannot write the sound file %s: %s",
                       platform::quote_for_message(path).c_str(), error.c_str());
    return s;
}

} // namespace

std::unique_ptr<WavSound> WavSound::open(const std::string& path) {
    std::string error;
    auto s = open(path, error);
    return told(std::move(s), path, error);
}

std::unique_ptr<WavSound> WavSound::into(output::SafeOutput& out, const std::string& name,
                                         int rate) {
    std::string error;
    auto s = start(out, nullptr, name, rate, error);
    return told(std::move(s), name, error);
}

WavSound::WavSound(output::SafeOutput& out, std::unique_ptr<output::SafeOutput> owned,
                   std::string path, int rate)
    : out_(out), owned_(std::move(owned)), path_(std::move(path)), synth_(rate), pool_(renderers()),
      open_(new_stretch()) {}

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
    // The header has followed every write; once more for the file as it ends, which
    // after a failed write is cut back to the samples that went in whole.
    const auto whole = static_cast<off_t>(WAV_HEADER_BYTES + 2 * written_);
    bool closed = (!failed_ || ::ftruncate(out_.fd(), whole) == 0) &&
                  write_header(out_.fd(), rate(), written_);
    if (!closed && !failed_) {
        platform::tell("cannot complete the sound file %s",
                       platform::quote_for_message(path_).c_str());
        failed_ = true;
    }
    if (!owned_) return;
    // A file that failed is not put in place: what had the name keeps it.
    std::string error;
    if (failed_) {
        owned_->abandon();
    } else if (!owned_->commit(error)) {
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
            // a fast clock's commands come in bursts, rendered side by side.)
            if (idle) {
                write_all();
            }
            idle = true;
            std::unique_lock<std::mutex> lock(wake_mutex_);
            wake_.wait_for(lock, 2ms, [this] { return finishing_.load(); });
        } else {
            idle = false;
        }
    }
    write_all();
    // Sample by sample, so the file ends exactly with the last release.
    synth_.release_all();
    std::vector<std::int16_t> tail;
    while (!synth_.silent()) {
        std::int16_t one;
        synth_.render(&one, 1);
        tail.push_back(one);
    }
    write(tail, peak_of(tail.data(), tail.size()));
}

void WavSound::play(const device::ToneCommand& c) {
    std::uint64_t at = device::tick_to_sample(c.tick, rate());
    if (at < position_) {
        at = position_;
    }
    while (at >= open_->begin + STRETCH) {
        close_stretch(open_->begin + STRETCH);
    }
    advance(at);
    synth_.apply(c);
    open_->commands.emplace_back(at, c);
}

void WavSound::advance(std::uint64_t to) {
    synth_.skip(to - position_);
    position_ = to;
}

std::unique_ptr<Stretch> WavSound::new_stretch() const {
    auto s = std::make_unique<Stretch>(Stretch{synth_, position_, position_, {}, {}, 0, false});
    s->commands.reserve(256);
    return s;
}

// Ends the open stretch at end and hands it to the renderers; a new one opens there.
void WavSound::close_stretch(std::uint64_t end) {
    advance(end);
    open_->end = end;
    pool_.submit(std::move(open_));
    open_ = new_stretch();
    // A bounded number ahead of the file, so a long piece does not pile up in memory.
    while (pool_.in_flight() > 2 * (pool_.threads() + 1)) {
        std::unique_ptr<Stretch> s = pool_.collect();
        write(s->samples, s->peak);
    }
}

void WavSound::write_all() {
    while (std::unique_ptr<Stretch> s = pool_.collect()) {
        write(s->samples, s->peak);
    }
    if (position_ > open_->begin) {
        // Short and needed now: rendered here rather than handed over.
        std::unique_ptr<Stretch> s = std::move(open_);
        s->end = position_;
        open_ = new_stretch();
        s->render();
        write(s->samples, s->peak);
    }
}

void WavSound::write(const std::vector<std::int16_t>& samples, int peak) {
    if (failed_ || samples.empty()) {
        return;
    }
    // Little-endian whatever the machine.
    std::vector<unsigned char> bytes(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(v);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    if (!write_at(out_.fd(), bytes.data(), bytes.size(), WAV_HEADER_BYTES + 2 * written_)) {
        lost(errno);
        return;
    }
    written_ += samples.size();
    peak_ = peak > peak_ ? peak : peak_;
    // Brought up to date with every write, so the header and the samples agree at every
    // moment, whatever ends the run.
    if (!write_header(out_.fd(), rate(), written_)) {
        lost(errno);
    }
}

void WavSound::lost(int error) {
    platform::tell("cannot write the sound file %s: %s; the rest of the sound is lost",
                   platform::quote_for_message(path_).c_str(),
                   error ? std::strerror(error) : "the write failed");
    failed_ = true;
}

} // namespace audio
