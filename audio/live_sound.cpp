#include "audio/live_sound.h"

#include "audio/sdl_audio.h"
#include "platform/quote.h"
#include "platform/tell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace audio {

void LiveEngine::push(std::uint32_t tick, std::int8_t pitch, bool on) {
    Stamped s{device::ToneCommand{tick, pitch, static_cast<std::uint8_t>(on ? 1 : 0)},
              clock_.load(std::memory_order_acquire)};
    if (!queue_.push(s)) {
        lost_.fetch_add(1, std::memory_order_relaxed);
    }
}

void LiveEngine::request_finish() {
    finishing_.store(true, std::memory_order_release);
}

std::uint64_t LiveEngine::place(const Stamped& s) {
    const std::int64_t base = static_cast<std::int64_t>(device::tick_to_sample(s.command.tick));
    const std::int64_t arrival = static_cast<std::int64_t>(s.arrival);
    std::int64_t at = base + offset_;
    if (!anchored_ || at < arrival ||
        at > arrival + static_cast<std::int64_t>(LATENCY + MAX_LEAD)) {
        std::int64_t anchor = arrival + static_cast<std::int64_t>(LATENCY);
        if (anchor < static_cast<std::int64_t>(last_at_)) {
            anchor = static_cast<std::int64_t>(last_at_);
        }
        offset_ = anchor - base;
        anchored_ = true;
        at = anchor;
    }
    // Ticks come in order, so this only guards against a stamp that goes backwards.
    return at < static_cast<std::int64_t>(last_at_) ? last_at_ : static_cast<std::uint64_t>(at);
}

void LiveEngine::render(std::int16_t* out, std::size_t n) {
    const std::uint64_t start = clock_.load(std::memory_order_relaxed);
    std::size_t done = 0;
    for (;;) {
        if (!have_next_) {
            const Stamped* f = queue_.front();
            if (f == nullptr) {
                break;
            }
            next_ = *f;
            queue_.drop_front();
            next_at_ = place(next_);
            have_next_ = true;
        }
        // A command whose place has gone by (the callback came late) sounds at once.
        std::uint64_t at = next_at_ < start + done ? start + done : next_at_;
        if (at >= start + n) {
            break;
        }
        std::size_t upto = static_cast<std::size_t>(at - start);
        synth_.render(out + done, upto - done);
        done = upto;
        synth_.apply(next_.command);
        last_at_ = at;
        have_next_ = false;
    }
    if (!released_ && !have_next_ && finishing_.load(std::memory_order_acquire) && queue_.empty()) {
        synth_.release_all();
        released_ = true;
    }
    synth_.render(out + done, n - done);
    clock_.store(start + n, std::memory_order_release);
    if (released_ && synth_.silent()) {
        finished_.store(true, std::memory_order_release);
    }
}

namespace {

// While SDL probes its back ends, some of them (the ALSA library above all) write their
// own complaints to standard error; the outcome is told in one line instead.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (saved_ < 0) {
            platform::tell("cannot set standard error aside: %s", std::strerror(errno));
            return;
        }
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
            platform::tell("cannot quiet the audio back ends: %s", std::strerror(errno));
        }
        if (null >= 0) {
            ::close(null);
        }
    }
    ~QuietStderr() { restore(); }
    void restore() {
        if (saved_ < 0) {
            return;
        }
        std::fflush(stderr);
        if (::dup2(saved_, STDERR_FILENO) < 0) {
            // Nowhere to say it but the descriptor set aside.
            const char msg[] = "quorvelandine: cannot restore standard error\n";
            [[maybe_unused]] ssize_t w = ::write(saved_, msg, sizeof msg - 1);
        }
        ::close(saved_);
        saved_ = -1;
    }

  private:
    int saved_ = -1;
};

void drop_sdl_log(void*, int, SDL_LogPriority, const char*) {}

// One line: what was tried, the library's own words (quoted: an SDL_AUDIODRIVER of any
// bytes comes back in them), and the ways to hear something all the same.
void tell_no_output(const std::string& tried, const char* why) {
    platform::tell("no audio output (%s%s); the device plays silently. To hear it, "
                   "start a sound server (PulseAudio or PipeWire), choose an output with "
                   "SDL_AUDIODRIVER, or use --render FILE.MUS -o FILE.wav and a player",
                   tried.c_str(), platform::quote_for_message(why != nullptr ? why : "").c_str());
}

// Whom SDL asked: the outputs named in SDL_AUDIODRIVER, or else its own list in turn, up
// to the one that started (all of them when none did). The file writer and the null
// output are never tried unasked, so they are not named.
std::string tried_outputs(const SdlAudio& sdl, bool started) {
    const char* asked = sdl.GetHint(SDL_HINT_AUDIODRIVER);
    if (asked != nullptr && *asked != '\0') {
        return "SDL_AUDIODRIVER=" + platform::quote_for_message(asked) + ": ";
    }
    const char* current = started ? sdl.GetCurrentAudioDriver() : nullptr;
    std::string names;
    for (int i = 0; i < sdl.GetNumAudioDrivers(); ++i) {
        const std::string name = sdl.GetAudioDriver(i);
        if (name == "disk" || name == "dummy") continue;
        names += (names.empty() ? "" : ", ") + name;
        if (current != nullptr && name == current) break;
    }
    return "SDL tried " + names + ": ";
}

} // namespace

std::unique_ptr<LiveSound> LiveSound::open() {
    std::string why;
    const SdlAudio* sdl = sdl_audio(why);
    if (sdl == nullptr) {
        tell_no_output("", why.c_str());
        return nullptr;
    }
    // The program handles its own breaks; SDL must not take over SIGINT and SIGTERM.
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // What goes wrong is reported from SDL's error text, in one line.
    sdl->LogSetOutputFunction(&drop_sdl_log, nullptr);
    QuietStderr quiet;
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
        quiet.restore();
        const std::string error = sdl->GetError();
        tell_no_output(tried_outputs(*sdl, false), error.c_str());
        return nullptr;
    }
    std::unique_ptr<LiveSound> s(new LiveSound());
    SDL_AudioSpec want{};
    want.freq = device::SAMPLE_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &LiveSound::callback;
    want.userdata = s.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the output wants.
    SDL_AudioDeviceID dev = sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    quiet.restore();
    if (dev == 0) {
        const std::string error = sdl->GetError();
        tell_no_output(tried_outputs(*sdl, true), error.c_str());
        sdl->QuitSubSystem(SDL_INIT_AUDIO);
        s->finished_ = true;
        return nullptr;
    }
    s->sdl_ = sdl;
    s->device_ = dev;
    // The tables, built meanwhile, so that no callback waits for the first note of a pitch.
    try {
        s->prepare_ = std::thread([] { device::Synth::prepare_all(); });
    } catch (const std::system_error&) {
        // Then each pitch's table is built in the callback of its first note.
    }
    s->buffer_ = have.samples;
    sdl->PauseAudioDevice(dev, 0);
    return s;
}

LiveSound::~LiveSound() {
    LiveSound::finish(); // this class's own: nothing derived is left by now
}

void LiveSound::callback(void* self, std::uint8_t* stream, int len) {
    static_cast<LiveSound*>(self)->engine_.render(reinterpret_cast<std::int16_t*>(stream),
                                                  static_cast<std::size_t>(len) /
                                                      sizeof(std::int16_t));
}

void LiveSound::note_on(std::uint32_t tick, std::int8_t pitch) {
    engine_.push(tick, pitch, true);
}

void LiveSound::note_off(std::uint32_t tick, std::int8_t pitch) {
    engine_.push(tick, pitch, false);
}

void LiveSound::pause(bool paused) {
    std::lock_guard<std::mutex> lock(finish_mutex_);
    // The callback stops, and with it the sample clock that the commands are placed on.
    if (!finished_) sdl_->PauseAudioDevice(device_, paused ? 1 : 0);
}

void LiveSound::finish() {
    std::lock_guard<std::mutex> lock(finish_mutex_);
    if (finished_) {
        return;
    }
    finished_ = true;
    if (prepare_.joinable()) prepare_.join();
    engine_.request_finish();
    // What can still be queued: the latency, the longest lead and a release, plus room
    // for an output that starts slowly.
    using namespace std::chrono;
    auto longest =
        microseconds((LiveEngine::LATENCY + LiveEngine::MAX_LEAD + device::RELEASE_SAMPLES) *
                     1000000 / device::SAMPLE_RATE);
    auto deadline = steady_clock::now() + longest + milliseconds(500);
    while (!engine_.finished() && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    bool faded = engine_.finished();
    sdl_->CloseAudioDevice(device_);
    sdl_->QuitSubSystem(SDL_INIT_AUDIO);
    if (!faded) {
        platform::tell("the audio output stopped taking sound; the last notes are cut short");
    }
    if (engine_.lost() > 0) {
        platform::tell("%llu note commands came faster than the audio output could "
                       "take them and were not played",
                       static_cast<unsigned long long>(engine_.lost()));
    }
}

} // namespace audio
