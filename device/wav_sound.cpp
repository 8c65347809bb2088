#include "device/wav_sound.h"

#include <sndfile.h>

#include "host/safe_output.h"
#include "platform/quote.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace device {

namespace {
// Renderers beside the writer: a few are plenty for a file that a fast clock fills.
unsigned renderers() {
    unsigned n = std::thread::hardware_concurrency();
    return n <= 1 ? 0 : (n > 8 ? 8 : n - 1);
}
} // namespace

int wav_format() {
    // RF64 that stays plain RIFF/WAVE while the file fits in 4 GiB, so a long run never
    // gets a header whose sizes have wrapped round.
    return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
}

bool wav_prepare(SNDFILE* f) {
    // Before anything is written: the header is laid out for either form from the start.
    return sf_command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE) == SF_TRUE;
}

namespace {

// libsndfile 1.2 writes the RIFF size of a file laid out for RF64 that ends with no
// samples at all 8 bytes short; a plain RIFF file's size is always its length less 8.
bool true_riff_size(int fd) {
    struct stat st;
    char head[8];
    if (fstat(fd, &st) != 0 || pread(fd, head, sizeof head, 0) != sizeof head) return false;
    if (std::memcmp(head, "RIFF", 4) != 0 || st.st_size < 8 || st.st_size - 8 > 0xFFFFFFFFLL)
        return true; // RF64 keeps its sizes elsewhere
    auto want = static_cast<std::uint32_t>(st.st_size - 8);
    unsigned char le[4] = {static_cast<unsigned char>(want), static_cast<unsigned char>(want >> 8),
                           static_cast<unsigned char>(want >> 16),
                           static_cast<unsigned char>(want >> 24)};
    if (std::memcmp(head + 4, le, 4) == 0) return true;
    return pwrite(fd, le, sizeof le, 4) == sizeof le;
}

} // namespace

std::unique_ptr<WavSound> WavSound::open(const std::string& path, std::string& error) {
    auto out = std::make_unique<host::SafeOutput>();
    host::SafeOutput::Options o;
    o.seekable = true;
    o.wait_for_reader = false;
    if (!out->open(path, o, error)) return nullptr;
    host::SafeOutput& ref = *out;
    return start(ref, std::move(out), path, error);
}

std::unique_ptr<WavSound> WavSound::start(host::SafeOutput& out,
                                          std::unique_ptr<host::SafeOutput> owned,
                                          const std::string& path, std::string& error) {
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = wav_format();
    SNDFILE* f = sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE);
    if (f == nullptr) {
        error = "cannot start a WAV file there";
        return nullptr;
    }
    if (!wav_prepare(f)) {
        sf_close(f);
        error = "cannot prepare it to grow beyond 4 GiB";
        return nullptr;
    }
    std::unique_ptr<WavSound> s(new WavSound(f, out, std::move(owned), path));
    try {
        s->writer_ = std::thread([p = s.get()] { p->run(); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start its writer: ") + e.what();
        s->finished_ = true;
        sf_close(f);
        return nullptr;
    }
    return s;
}

namespace {

std::unique_ptr<WavSound> told(std::unique_ptr<WavSound> s, const std::string& path,
                               const std::string& error) {
    if (!s)
        std::fprintf(stderr, "quorvelandine: cannot write the sound file %s: %s\n",
                     platform::quote_for_message(path).c_str(), error.c_str());
    return s;
}

} // namespace

std::unique_ptr<WavSound> WavSound::open(const std::string& path) {
    std::string error;
    auto s = open(path, error);
    return told(std::move(s), path, error);
}

std::unique_ptr<WavSound> WavSound::into(host::SafeOutput& out, const std::string& name) {
    std::string error;
    auto s = start(out, nullptr, name, error);
    return told(std::move(s), name, error);
}

WavSound::WavSound(sf_private_tag* file, host::SafeOutput& out,
                   std::unique_ptr<host::SafeOutput> owned, std::string path)
    : file_(file), out_(out), owned_(std::move(owned)), path_(std::move(path)), pool_(renderers()),
      open_(new_stretch()) {}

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
    {
        std::lock_guard<std::mutex> wake(wake_mutex_);
        finishing_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
    writer_.join();
    bool closed = sf_close(file_) == 0 && true_riff_size(out_.fd());
    file_ = nullptr;
    if (!closed && !failed_) {
        std::fprintf(stderr, "quorvelandine: cannot complete the sound file %s\n",
                     platform::quote_for_message(path_).c_str());
        failed_ = true;
    }
    if (!owned_) return;
    // A file that failed is not put in place: what had the name keeps it.
    std::string error;
    if (failed_) {
        owned_->abandon();
    } else if (!owned_->commit(error)) {
        std::fprintf(stderr, "quorvelandine: cannot write the sound file %s: %s\n",
                     platform::quote_for_message(path_).c_str(), error.c_str());
        failed_ = true;
    }
}

void WavSound::run() {
    using namespace std::chrono_literals;
    ToneCommand c;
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

void WavSound::play(const ToneCommand& c) {
    std::uint64_t at = tick_to_sample(c.tick);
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
    auto n = static_cast<sf_count_t>(samples.size());
    errno = 0;
    if (sf_write_short(file_, samples.data(), n) != n) {
        // The system's reason, not the library's wording of it.
        int e = errno;
        std::fprintf(
            stderr,
            "quorvelandine: cannot write the sound file %s: %s; the rest of the sound is lost\n",
            platform::quote_for_message(path_).c_str(), e ? std::strerror(e) : "the write failed");
        failed_ = true;
        return;
    }
    written_ += samples.size();
    peak_ = peak > peak_ ? peak : peak_;
}

} // namespace device
