// The emulated device's tone generator: one square-wave tone per pitch, 128 in all,
// mixed to mono 16-bit at an output rate chosen when it is made (44,100 Hz unless told
// otherwise). Fixed in size; no threads, and nothing on the way to a sample allocates or
// locks.
#pragma once

#include "platform/device_protocol.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace device {

// The output rate everything plays at unless told otherwise, and the rates a generator
// can be made for: a telephone's to a studio's.
constexpr int SAMPLE_RATE = 44100;
constexpr int RATE_LOWEST = 8000;
constexpr int RATE_HIGHEST = 192000;
constexpr bool rate_supported(long rate) {
    return rate >= RATE_LOWEST && rate <= RATE_HIGHEST;
}

constexpr int PITCH_LOW = platform::PITCH_LOWEST;
constexpr int PITCH_COUNT = platform::PITCH_HIGHEST - platform::PITCH_LOWEST + 1;

// The fades in samples, 5 ms each way (rounded down): shorter than a tick, so a release
// is over before the next tick's notes, and long enough that no edge clicks. Attack and
// release are the two halves of an equal-power curve of the same length. A note handed to
// the next one in the same tick has neither (see Synth::note_on).
constexpr int fade_samples(int rate) {
    return rate / 200;
}
constexpr int FADE_SAMPLES = fade_samples(SAMPLE_RATE);
constexpr int ATTACK_SAMPLES = FADE_SAMPLES;
constexpr int RELEASE_SAMPLES = FADE_SAMPLES;

// A tone handed to another pitch (see Synth::note_on) crosses from the old pitch's table to
// the new one's over this many samples, 2 ms, both going on from the same place in the
// cycle: a switch at one sample would be an edge that no table holds, heard as a click
// of everything above the tables' ceiling.
constexpr int crossfade_samples(int rate) {
    return rate / 500;
}
constexpr int CROSSFADE_MAX = crossfade_samples(RATE_HIGHEST);

// The largest magnitude the mixer ever writes; the limiter stays below it, so no sample
// reaches full scale however many pitches sound.
constexpr int OUTPUT_PEAK = 32000;

// First sample of the sound of tick t at the given rate: round((t - 1) x 16384 x rate /
// 1193182), worked in 64-bit integers (exact for every 32-bit tick at every supported
// rate), halves rounded up, though no tick falls on a half: the numerator is even, the
// divisor twice an odd number. Tick 0 never comes from a running tick source; it counts
// as tick 1.
std::uint64_t tick_to_sample(std::uint32_t tick, int rate = SAMPLE_RATE);

// 261.6256 x 2^(p / 12) Hz.
double pitch_hz(int pitch);

// A command as the tick thread hands it on: the tick it was taken in, the pitch and
// whether it starts (1) or ends (0) the tone.
struct ToneCommand {
    std::uint32_t tick;
    std::int8_t pitch;
    std::uint8_t on;
};

class RateTables;

class Synth {
  public:
    // A rate outside RATE_LOWEST..RATE_HIGHEST is taken as the nearer end of that range.
    // The tone tables of a rate are shared by every generator at that rate and go with
    // the last of them, but for the two rates asked for last, which stay for the next.
    // Making a generator takes a lock; rendering takes none.
    explicit Synth(int rate = SAMPLE_RATE);
    int rate() const { return rate_; }

    // Take effect at the next rendered sample. A note-on for a sounding pitch starts its
    // attack again from the level it has (no jump, so no click); a note-off for a silent
    // or already fading pitch changes nothing. A pitch that ends at the same sample as
    // another begins (with nothing rendered in between, in either order) hands its tone
    // over, as one oscillator changing its frequency: the new pitch goes on from the old
    // one's place in the cycle and its level, with no fade. Several are paired oldest
    // first; a pitch that begins with none ending has its attack, one that ends with none
    // beginning its release, and one that ends and begins again goes on as it was.
    void note_on(int pitch);
    void note_off(int pitch);
    // Lets every sounding pitch fade out.
    void release_all();
    void apply(const ToneCommand& c);

    // Renders the next n samples. The float form gives them before they are rounded to
    // 16 bits, 1.0 being full scale (32768): rounded, they are the 16-bit ones.
    void render(std::int16_t* out, std::size_t n);
    void render(float* out, std::size_t n);
    // A block of up to BLOCK samples as render() makes them, but split into mixes: the
    // tone of pitch index i (pitch - PITCH_LOW) is added into mixes[route[i]], and goes on
    // unheard when route[i] >= count. The mixes are before the limiter: samples() turns
    // one into what render() would write for it, bit for bit.
    void render_mixes(const std::uint8_t* route, float* const* mixes, int count, std::size_t n);
    static void samples(const float* mix, std::int16_t* out, std::size_t n);
    static void samples(const float* mix, float* out, std::size_t n);
    static constexpr std::size_t BLOCK = 256;

    // The curve of the attack (rising along it) and the release (falling along it
    // backwards): fade_samples(rate()) + 1 points.
    const float* fade_curve() const { return fade_curve_; }

    // Goes on n samples as render() would, without working out the samples: afterwards
    // the generator is exactly as render() would have left it.
    void skip(std::uint64_t n);

    // Builds every pitch's table for this generator's rate now rather than at its first
    // note: for a caller that must not wait for one later (the live output's callback),
    // which holds a generator at that rate meanwhile. Safe from any thread.
    static void prepare_all(int rate = SAMPLE_RATE);

    // True when no pitch sounds: from here on every sample is 0.
    bool silent() const;

  private:
    enum class Stage : std::uint8_t { idle, attack, sustain, release };
    // At the current sample, not yet paired: ended (its tone can be handed over) or begun
    // afresh (it can take one over).
    enum class Pending : std::uint8_t { none, ended, begun };

    struct Tone {
        Stage stage = Stage::idle;
        // Place in the cycle in units of 2^-32: +1 in the first half, -1 in the second.
        std::uint32_t phase = 0;
        std::uint32_t step = 0; // per sample
        float env = 0;          // 0..1
        float release_from = 0;
        int release_left = 0;
        const float* cycle = nullptr; // one cycle, band-limited, found when first rendered
        int index_shift = 0;          // phase >> index_shift: the place in the cycle
        Pending pending = Pending::none;
        std::uint32_t pending_order = 0; // pairs the oldest first
        // An ended one's envelope as it was before it ended, for the one that takes over.
        Stage held_stage = Stage::idle;
        float held_from = 0;
        int held_left = 0;
        // Taken over from another pitch: that pitch's wave, still sounding under this one
        // for cross_left more samples of the crossfade.
        int cross_left = 0;
        int old_index = 0;
        const float* old_cycle = nullptr;
        int old_shift = 0;
        std::uint32_t old_phase = 0;
        std::uint32_t old_step = 0;
    };

    template <class Sample> void render_as(Sample* out, std::size_t n);
    template <class Sample> void render_block(Sample* out, std::size_t n);
    void mark(int index, Pending p);
    int oldest(Pending p) const;
    void take_over(int from, int to);
    void sample_passes();
    void add_tone(Tone& t, int index, float* mix, std::size_t n);
    void skip_tone(Tone& t, int index, std::uint64_t n);
    std::size_t envelope(Tone& t, float* env, std::size_t n) const;
    std::size_t add_crossfade(Tone& t, float* mix, std::size_t n);
    template <bool Envelope>
    static void add_wave(Tone& t, const float* env, float* mix, std::size_t n);

    int rate_;
    int fade_;                             // fade_samples(rate_)
    std::shared_ptr<RateTables> tables_;   // shared by every generator at this rate
    const float* fade_curve_;              // fade_ + 1 points of the equal-power curve
    int cross_;                            // crossfade_samples(rate_)
    float cross_curve_[CROSSFADE_MAX + 1]; // the new pitch's share, rising as a half cosine
    Tone tones_[PITCH_COUNT];
    std::uint64_t active_[2] = {0, 0};
    bool any_pending_ = false;
    std::uint32_t pending_order_ = 0;
    float mix_[BLOCK];
};

} // namespace device
