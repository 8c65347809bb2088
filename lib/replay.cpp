#include "lib/replay.h"

#include "platform/device_protocol.h"
#include "platform/tick_period.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <tuple>

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define QV_RENDER_THREADS 1
#endif

namespace qvlib {

namespace {

// Frames through endless repeats, times the tempo's 65536ths, outgrow 64 bits.
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t TIMER_HZ = platform::TIMER_HZ;
constexpr std::uint64_t COUNTS = platform::TIMER_COUNTS_PER_TICK;

// The first frame of tick t (from 1) at the score's own tempo: device::tick_to_sample's
// rule, for ticks past 32 bits.
Wide base_frame(std::uint64_t tick, int rate) {
    const Wide t = tick == 0 ? 0 : tick - 1;
    return (t * COUNTS * static_cast<std::uint64_t>(rate) + TIMER_HZ / 2) / TIMER_HZ;
}

#ifdef QV_RENDER_THREADS
// A render this long or longer is cut into shares rendered side by side, each from the
// generator's state at its first frame (found without rendering, which costs little).
constexpr std::size_t SHARE_FRAMES = std::size_t{1} << 16;
constexpr unsigned MOST_THREADS = 8;
#endif

} // namespace

std::vector<VoiceCommand> with_voices(const std::vector<device::ToneCommand>& commands,
                                      const std::vector<VoiceEvent>& events) {
    struct Event {
        std::uint32_t tick;
        std::int8_t pitch;
        bool on;
        std::uint8_t voice;
        bool operator<(const Event& o) const {
            return std::tie(tick, pitch, on, voice) < std::tie(o.tick, o.pitch, o.on, o.voice);
        }
    };
    std::vector<Event> by_key;
    by_key.reserve(events.size());
    for (const VoiceEvent& e : events)
        by_key.push_back({e.tick, e.pitch, e.on, e.voice});
    std::sort(by_key.begin(), by_key.end());
    std::vector<bool> taken(by_key.size(), false);
    std::vector<VoiceCommand> out;
    out.reserve(commands.size());
    for (const device::ToneCommand& c : commands) {
        std::uint8_t voice = NO_VOICE;
        auto it =
            std::lower_bound(by_key.begin(), by_key.end(), Event{c.tick, c.pitch, c.on != 0, 0});
        for (; it != by_key.end() && it->tick == c.tick && it->pitch == c.pitch &&
               it->on == (c.on != 0);
             ++it) {
            const auto i = static_cast<std::size_t>(it - by_key.begin());
            if (taken[i]) continue;
            taken[i] = true;
            voice = it->voice;
            break;
        }
        out.push_back({c.tick, c.pitch, c.on, voice});
    }
    return out;
}

// Where the ticks fall: from frame from_frame on, each frame moves the score on by tempo
// 65536ths of a frame at its own tempo. A change of tempo starts again from the frame
// where it is made.
struct Replay::Timing {
    int rate;
    std::uint32_t tempo = TEMPO_ONE;
    std::uint64_t from_frame = 0;
    Wide from_score = 0; // in 65536ths of a frame at the score's tempo

    Wide score_at(std::uint64_t frame) const {
        return from_score + static_cast<Wide>(frame - from_frame) * tempo;
    }
    // The first frame at which tick t (from 1) has begun; one already past sounds now.
    std::uint64_t frame_of(std::uint64_t tick) const {
        const Wide s = base_frame(tick, rate) * TEMPO_ONE;
        if (s <= from_score) return from_frame;
        return from_frame + static_cast<std::uint64_t>((s - from_score + tempo - 1) / tempo);
    }
};

// The tone generator playing every command through the passes, with what is heard of
// each voice: its tones at a level that fades as a release or an attack when the voice
// is muted or let in.
class Replay::Stream {
  public:
    Stream(const Replay& r, unsigned heard) : r_(&r), synth_(r.rate_), heard_(heard) {
        std::fill(std::begin(owner_), std::end(owner_), NO_VOICE);
        for (int v = 0; v < VOICE_COUNT; ++v)
            level_[v].level = heard >> v & 1 ? 1.0f : 0.0f;
    }

    // Renders (out) or goes on without working out the samples (out == nullptr) up to n
    // frames, one channel or (apart) four; fewer (0 at last) once the sound has ended.
    template <class Sample> std::size_t run(Sample* out, std::size_t n, bool apart = false);

    void hear(unsigned heard) {
        const int fade = device::fade_samples(synth_.rate());
        for (int v = 0; v < VOICE_COUNT; ++v) {
            Level& l = level_[v];
            const bool on = heard >> v & 1;
            if (on == (heard_ >> v & 1)) continue;
            if (position_ == 0) { // nothing has sounded yet: as if it had always been so
                l = Level{on ? 1.0f : 0.0f};
                continue;
            }
            l.from = l.level;
            l.step = on ? 0 : fade;
            l.moving = on ? Level::rising : Level::falling;
        }
        heard_ = heard;
    }

    std::uint64_t position() const { return position_; }

  private:
    // What is heard of a voice: 0 to 1, moving along the generator's fade curve.
    struct Level {
        enum Moving : std::uint8_t { steady, rising, falling };
        float level = 1;
        float from = 0;
        int step = 0;
        Moving moving = steady;
    };

    const VoiceCommand* peek(std::uint64_t& tick);
    void apply(const VoiceCommand& c) {
        if (c.on && c.voice != NO_VOICE) owner_[c.pitch - device::PITCH_LOW] = c.voice;
        synth_.apply({0, c.pitch, c.on});
        ++next_;
    }
    template <class Sample> void sound(Sample* out, std::size_t n, bool apart);
    bool steady() const {
        for (const Level& l : level_)
            if (l.moving != Level::steady) return false;
        return true;
    }
    // Each voice's level for the next n samples (n <= BLOCK) into gain; on.
    void move_levels(float (*gain)[device::Synth::BLOCK], std::size_t n);

    const Replay* r_;
    device::Synth synth_;
    unsigned heard_;
    Level level_[VOICE_COUNT];
    std::uint8_t owner_[device::PITCH_COUNT]; // by pitch index: the voice that sounded it
    std::uint64_t position_ = 0;
    std::uint64_t pass_ = 0;      // the pass being played
    std::size_t next_ = 0;        // its next command, or the switch-off's once in the tail
    bool tail_ = false;           // every pass played: the switch-off comes
    std::uint64_t tail_pass_ = 0; // the pass the switch-off follows
    bool released_ = false;       // every command applied and the release begun
    bool ended_ = false;
};

// The next command and its tick through the passes; nullptr when none is left (or, in a
// piece without end that holds no command, none comes).
const VoiceCommand* Replay::Stream::peek(std::uint64_t& tick) {
    const Replay& r = *r_;
    while (!tail_) {
        const bool endless = r.repeat_ == REPEAT_ENDLESS;
        if (!endless && pass_ > static_cast<std::uint64_t>(r.repeat_)) {
            tail_ = true;
            tail_pass_ = pass_ - 1;
            next_ = r.pass_size_;
            break;
        }
        if (next_ < r.pass_size_) {
            tick = r.commands_[next_].tick + pass_ * r.pass_ticks_;
            return &r.commands_[next_];
        }
        if (r.pass_size_ == 0) return nullptr;
        ++pass_;
        next_ = 0;
    }
    if (next_ >= r.commands_.size()) return nullptr;
    tick = r.commands_[next_].tick + tail_pass_ * r.pass_ticks_;
    return &r.commands_[next_];
}

template <class Sample> std::size_t Replay::Stream::run(Sample* out, std::size_t n, bool apart) {
    const bool silent_forever = r_->repeat_ == REPEAT_ENDLESS && r_->pass_size_ == 0;
    const std::size_t channels = apart ? VOICE_COUNT : 1;
    std::size_t done = 0;
    while (done < n && !ended_) {
        std::uint64_t tick = 0, at = 0;
        const VoiceCommand* c;
        while ((c = peek(tick)) && (at = r_->timing_->frame_of(tick)) <= position_)
            apply(*c);
        std::size_t k;
        if (c) {
            k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, at - position_));
        } else if (silent_forever) {
            k = n - done;
        } else {
            if (!released_) {
                // Where the last command sounds the rest fades out, as at the end of a render.
                synth_.release_all();
                released_ = true;
            }
            // The sound ends on the first silent frame, or where a fade has taken it.
            if (r_->fade_ > 0 || synth_.silent()) {
                ended_ = true;
                break;
            }
            k = 1;
        }
        sound(out ? out + done * channels : nullptr, k, apart);
        position_ += k;
        done += k;
    }
    return done;
}

void Replay::Stream::move_levels(float (*gain)[device::Synth::BLOCK], std::size_t n) {
    const float* curve = synth_.fade_curve();
    const int fade = device::fade_samples(synth_.rate());
    for (int v = 0; v < VOICE_COUNT; ++v) {
        Level& l = level_[v];
        for (std::size_t i = 0; i < n; ++i) {
            if (l.moving == Level::rising) {
                l.level = l.from + (1.0f - l.from) * curve[++l.step];
                if (l.step >= fade) {
                    l.level = 1;
                    l.moving = Level::steady;
                }
            } else if (l.moving == Level::falling) {
                l.level = l.from * curve[l.step];
                if (--l.step <= 0) {
                    l.level = 0;
                    l.moving = Level::steady;
                }
            }
            if (gain) gain[v][i] = l.level;
        }
    }
}

template <class Sample> void Replay::Stream::sound(Sample* out, std::size_t n, bool apart) {
    if (!out) {
        synth_.skip(n);
        for (std::size_t left = n; left > 0 && !steady();) {
            const std::size_t len = std::min(left, device::Synth::BLOCK);
            move_levels(nullptr, len);
            left -= len;
        }
        return;
    }
    if (!apart && heard_ == ALL_VOICES && steady()) {
        synth_.render(out, n); // every voice as the device sounds them
        return;
    }
    constexpr std::size_t BLOCK = device::Synth::BLOCK;
    constexpr std::uint8_t UNHEARD = 0xFF;
    // Apart: mix v is voice v. Together: mix 0 is every voice heard steadily, mix 1 + v
    // voice v while its level moves.
    float mix[VOICE_COUNT + 1][BLOCK];
    float gain[VOICE_COUNT][BLOCK];
    float* mixes[VOICE_COUNT + 1];
    for (int m = 0; m <= VOICE_COUNT; ++m)
        mixes[m] = mix[m];
    Sample own[BLOCK];
    while (n > 0) {
        const std::size_t len = std::min(n, BLOCK);
        const bool moving = !steady();
        std::uint8_t route[device::PITCH_COUNT];
        for (int i = 0; i < device::PITCH_COUNT; ++i) {
            const std::uint8_t v = owner_[i];
            const bool heard =
                v == NO_VOICE || (heard_ >> v & 1) || level_[v].moving != Level::steady;
            if (apart)
                route[i] = v != NO_VOICE && heard ? v : UNHEARD;
            else if (!heard)
                route[i] = UNHEARD;
            else
                route[i] = v == NO_VOICE || level_[v].moving == Level::steady
                               ? 0
                               : static_cast<std::uint8_t>(1 + v);
        }
        bool ramp[VOICE_COUNT];
        for (int v = 0; v < VOICE_COUNT; ++v)
            ramp[v] = level_[v].moving != Level::steady;
        synth_.render_mixes(route, mixes, apart ? VOICE_COUNT : VOICE_COUNT + 1, len);
        if (moving) move_levels(gain, len);
        if (apart) {
            for (int v = 0; v < VOICE_COUNT; ++v) {
                if (ramp[v])
                    for (std::size_t i = 0; i < len; ++i)
                        mix[v][i] *= gain[v][i];
                device::Synth::samples(mix[v], own, len);
                for (std::size_t i = 0; i < len; ++i)
                    out[i * VOICE_COUNT + static_cast<std::size_t>(v)] = own[i];
            }
            out += len * VOICE_COUNT;
        } else {
            for (int v = 0; v < VOICE_COUNT; ++v)
                if (ramp[v])
                    for (std::size_t i = 0; i < len; ++i)
                        mix[0][i] += gain[v][i] * mix[1 + v][i];
            device::Synth::samples(mix[0], out, len);
            out += len;
        }
        n -= len;
    }
}

Replay::Replay(std::vector<VoiceCommand> commands, std::uint32_t pass_ticks, int rate)
    : commands_(std::move(commands)), pass_ticks_(pass_ticks), rate_(rate),
      timing_(std::make_unique<Timing>()) {
    timing_->rate = rate;
    pass_size_ = static_cast<std::size_t>(
        std::find_if(commands_.begin(), commands_.end(),
                     [&](const VoiceCommand& c) { return c.tick > pass_ticks_; }) -
        commands_.begin());
    restart();
}

Replay::~Replay() = default;

void Replay::restart() {
    timing_->from_frame = 0;
    timing_->from_score = 0;
    stream_ = std::make_unique<Stream>(*this, voices_);
    settings_changed();
}

std::uint64_t Replay::position() const {
    return stream_->position();
}

namespace {

// Renders n frames of s into out, in shares side by side when it is worth it; s ends as
// if it had rendered them all itself.
template <class S, class Sample>
std::size_t run_shared(S& s, Sample* out, std::size_t n, bool apart) {
#ifdef QV_RENDER_THREADS
    const std::size_t channels = apart ? VOICE_COUNT : 1;
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto threads =
        static_cast<unsigned>(std::min<std::size_t>({cores, MOST_THREADS, n / SHARE_FRAMES}));
    if (threads >= 2) {
        std::vector<S> parts;
        parts.reserve(threads);
        std::vector<std::size_t> begin(threads + 1), got(threads, 0);
        for (unsigned i = 0; i <= threads; ++i)
            begin[i] = n / threads * i + (i == threads ? n % threads : 0);
        parts.push_back(s);
        for (unsigned i = 1; i < threads; ++i) {
            parts.push_back(parts.back());
            parts.back().template run<Sample>(nullptr, begin[i] - begin[i - 1], apart);
        }
        std::vector<std::thread> workers;
        std::vector<unsigned> left; // shares no thread could be started for
        for (unsigned i = 1; i < threads; ++i) {
            try {
                workers.emplace_back([&, i] {
                    got[i] =
                        parts[i].run(out + begin[i] * channels, begin[i + 1] - begin[i], apart);
                });
            } catch (...) {
                left.push_back(i);
            }
        }
        got[0] = parts[0].run(out, begin[1], apart);
        for (unsigned i : left)
            got[i] = parts[i].run(out + begin[i] * channels, begin[i + 1] - begin[i], apart);
        for (std::thread& w : workers)
            w.join();
        s = std::move(parts.back());
        std::size_t total = 0;
        for (std::size_t g : got)
            total += g; // a share after the end renders nothing
        return total;
    }
#endif
    return s.run(out, n, apart);
}

} // namespace

template <class Sample> std::size_t Replay::render_as(Sample* out, std::size_t n, bool apart) {
    const std::uint64_t at = stream_->position();
    const std::size_t got = run_shared(*stream_, out, n, apart);
    fade(out, at, got, apart ? VOICE_COUNT : 1);
    return got;
}

std::size_t Replay::render(std::int16_t* out, std::size_t n) {
    return render_as(out, n, false);
}

std::size_t Replay::render(float* out, std::size_t n) {
    return render_as(out, n, false);
}

std::size_t Replay::render_voices(std::int16_t* out, std::size_t n) {
    return render_as(out, n, true);
}

void Replay::set_voices(unsigned mask) {
    voices_ = mask & ALL_VOICES;
    stream_->hear(voices_);
}

void Replay::set_repeat(int count) {
    repeat_ = count;
    settings_changed();
}

void Replay::set_tempo(std::uint32_t tempo) {
    timing_->from_score = timing_->score_at(position());
    timing_->from_frame = position();
    timing_->tempo = tempo;
    tempo_ = tempo;
    settings_changed();
}

void Replay::set_fade(std::uint64_t frames) {
    fade_ = frames;
    settings_changed();
}

std::uint64_t Replay::switch_off_frame() const {
    if (repeat_ == REPEAT_ENDLESS) return UINT64_MAX;
    const std::uint64_t after = static_cast<std::uint64_t>(repeat_) * pass_ticks_;
    const std::uint64_t tick =
        pass_size_ < commands_.size() ? commands_[pass_size_].tick : pass_ticks_ + 1;
    return timing_->frame_of(tick + after);
}

template <class Sample>
void Replay::fade(Sample* out, std::uint64_t at, std::size_t frames, std::size_t stride) const {
    if (fade_ == 0) return;
    const std::uint64_t end = switch_off_frame();
    if (end == UINT64_MAX) return;
    const std::uint64_t from = end > fade_ ? end - fade_ : 0;
    std::size_t i =
        from > at ? static_cast<std::size_t>(std::min<std::uint64_t>(from - at, frames)) : 0;
    for (; i < frames; ++i) {
        const std::uint64_t f = at + i;
        const double gain =
            f >= end ? 0.0 : static_cast<double>(end - f) / static_cast<double>(fade_);
        for (std::size_t c = 0; c < stride; ++c) {
            Sample& s = out[i * stride + c];
            if constexpr (std::is_same_v<Sample, float>)
                s = static_cast<float>(s * gain);
            else
                s = static_cast<std::int16_t>(std::lround(s * gain));
        }
    }
}

void Replay::seek(std::uint64_t frame) {
    restart();
    std::uint64_t left = std::min(frame, length());
    // A run takes at most a size_t of frames.
    while (left > 0) {
        const auto k = static_cast<std::size_t>(
            std::min<std::uint64_t>(left, std::numeric_limits<std::size_t>::max()));
        stream_->run<std::int16_t>(nullptr, k);
        left -= k;
    }
}

void Replay::seek_tick(std::uint64_t tick) {
    restart();
    seek(timing_->frame_of(tick + 1));
}

std::uint64_t Replay::position_tick() const {
    const auto b = static_cast<std::uint64_t>(timing_->score_at(position()) / TEMPO_ONE);
    // The last tick whose first frame is at or before b, at the score's tempo.
    std::uint64_t t = static_cast<std::uint64_t>(static_cast<Wide>(b) * TIMER_HZ /
                                                 (COUNTS * static_cast<std::uint64_t>(rate_)));
    while (t > 0 && base_frame(t + 1, rate_) > b)
        --t;
    while (base_frame(t + 2, rate_) <= b)
        ++t;
    return t;
}

std::uint64_t Replay::length() const {
    if (fade_ > 0) return switch_off_frame();
    if (repeat_ == REPEAT_ENDLESS) return UINT64_MAX;
    std::lock_guard<std::mutex> l(length_lock_);
    if (!known_length_) {
        Stream s = *stream_;
        s.run<std::int16_t>(nullptr, std::numeric_limits<std::size_t>::max());
        known_length_ = s.position();
    }
    return *known_length_;
}

double Replay::seconds() const {
    if (repeat_ == REPEAT_ENDLESS) return std::numeric_limits<double>::infinity();
    const double ticks = static_cast<double>(pass_ticks_) * (repeat_ + 1.0);
    const double tempo = static_cast<double>(tempo_) / TEMPO_ONE;
    if (timing_->from_frame == 0 && timing_->from_score == 0)
        return ticks * platform::TICK_SECONDS / tempo;
    // From where the tempo was last changed.
    const double score_frames = ticks * static_cast<double>(COUNTS) * rate_ / TIMER_HZ;
    const double from = static_cast<double>(timing_->from_score) / TEMPO_ONE;
    return (static_cast<double>(timing_->from_frame) + (score_frames - from) / tempo) / rate_;
}

} // namespace qvlib
