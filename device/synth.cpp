#include "device/synth.h"

#include "device/fourier.h"
#include "platform/tick_period.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace device {

namespace {

constexpr auto TIMER_HZ = static_cast<std::uint64_t>(platform::TIMER_HZ);
constexpr auto TIMER_COUNTS_PER_TICK = static_cast<std::uint64_t>(platform::TIMER_COUNTS_PER_TICK);

// Headroom for the loudest the music can be: four voices, each with a note fading out
// under a new one (equal-power fades: the two levels add up to at most sqrt 2), each tone
// at most 4 / pi (the fundamental's peak; the band-limited square's ripples stay below
// it). All that stays below the limiter's knee, so the mix is linear; the limiter only
// catches what no four voices can play, such as every pitch at once. (A legato change
// hands one tone over rather than crossing two, so it needs less; the level is kept, so
// that every piece sounds as loud as it always has.)
constexpr int VOICES = 4;
constexpr double WAVE_PEAK = 4.0 / std::numbers::pi;
constexpr double LIMIT_KNEE = 0.9;
constexpr float TONE_LEVEL =
    static_cast<float>(LIMIT_KNEE / (VOICES * std::numbers::sqrt2 * WAVE_PEAK));

// Every tone plays from a one-cycle table that holds exactly its odd harmonics below the
// ceiling, so nothing can fold back, at any pitch. The ceiling is 20 kHz at 44,100 Hz and
// below, the same fraction of half the rate lower down; higher rates add nothing anyone
// hears. A table has at least eight entries per cycle of its highest harmonic, so reading
// between entries (by cubic(), below) folds back no more from the low tones, with their
// thousands of harmonics, than from the high ones: in each, less than 16-bit rounding.
constexpr double HARMONIC_CEILING = 20000.0;
constexpr int MIN_TABLE_BITS = 11;
constexpr int ENTRIES_PER_HARMONIC = 8;

double harmonic_ceiling(int rate) {
    return rate >= SAMPLE_RATE ? HARMONIC_CEILING : HARMONIC_CEILING * rate / SAMPLE_RATE;
}

// The odd harmonics a pitch's table holds at a rate: those below the ceiling, and at a low
// rate whose ceiling lies below a high pitch's fundamental, the fundamental alone as long
// as it lies below half the rate (a sine, which folds nothing back). A pitch at or above
// half the rate has none and is silent: at 8,000 Hz pitches 48 to 63, at 11,025 Hz 53 to
// 63, at 16,000 Hz 60 to 63; from 19,913 Hz on every pitch sounds.
int odd_harmonics(double hz, int rate) {
    int odd = 0;
    for (int k = 1; k * hz < harmonic_ceiling(rate); k += 2) {
        ++odd;
    }
    return odd == 0 && hz < rate / 2.0 ? 1 : odd;
}

// Identity up to the knee, then a curve that meets it with the same slope and only
// approaches 1: u / (1 + u) costs one division where tanh would cost a call.
inline float soft_limit(float x) {
    constexpr float knee = static_cast<float>(LIMIT_KNEE);
    float a = std::fabs(x);
    if (a <= knee) {
        return x;
    }
    float u = (a - knee) / (1.0f - knee);
    float y = knee + (1.0f - knee) * u / (1.0f + u);
    return x < 0 ? -y : y;
}

// Four-point third-order Lagrange interpolation between c[0] and c[1] at x (0 <= x < 1)
// from c[-1] to c[2]: its error falls with the fourth power of the entries per cycle,
// where the straight line's falls with the second, so what reading between entries folds
// back stays under the 16-bit floor without larger tables.
constexpr float CUBIC_THIRD = 1.0f / 3.0f;
constexpr float CUBIC_SIXTH = 1.0f / 6.0f;
inline float cubic(const float* c, float x) {
    const float a = c[-1], b = c[0], d = c[1], e = c[2];
    const float c1 = ((d - CUBIC_THIRD * a) - 0.5f * b) - CUBIC_SIXTH * e;
    const float c2 = 0.5f * (a + d) - b;
    const float c3 = CUBIC_SIXTH * (e - a) + 0.5f * (b - d);
    return ((c3 * x + c2) * x + c1) * x + b;
}

#if defined(__x86_64__)
// Eight samples at a time where the processor has AVX2: the same operations in
// the same order as Synth::add_wave's own loop (no fused multiply-add), so to the bit the
// same samples on any machine. Returns how many it did: a whole number of eights.
template <bool Envelope>
__attribute__((target("avx2"))) std::size_t
add_wave_by_eight(const float* cycle, int shift, std::uint32_t& phase, std::uint32_t step,
                  const float* env, float* mix, std::size_t n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i ph =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)),
                         _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(step))));
    const __m256i step8 = _mm256_set1_epi32(static_cast<int>(step * 8u));
    const __m256i mask = _mm256_set1_epi32(static_cast<int>((1u << shift) - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256 scale = _mm256_set1_ps(1.0f / static_cast<float>(1u << shift));
    const __m256 level = _mm256_set1_ps(TONE_LEVEL);
    const __m256 third = _mm256_set1_ps(CUBIC_THIRD);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 sixth = _mm256_set1_ps(CUBIC_SIXTH);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i j = _mm256_srl_epi32(ph, count);
        __m256 frac = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(ph, mask)), scale);
        // The four entries around each of the eight places, one load each, turned into
        // four vectors of eight: cheaper than four gathers.
        alignas(32) std::uint32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), j);
        const float* base = cycle - 1;
        __m256 r0 = _mm256_set_m128(_mm_loadu_ps(base + at[4]), _mm_loadu_ps(base + at[0]));
        __m256 r1 = _mm256_set_m128(_mm_loadu_ps(base + at[5]), _mm_loadu_ps(base + at[1]));
        __m256 r2 = _mm256_set_m128(_mm_loadu_ps(base + at[6]), _mm_loadu_ps(base + at[2]));
        __m256 r3 = _mm256_set_m128(_mm_loadu_ps(base + at[7]), _mm_loadu_ps(base + at[3]));
        __m256 lo01 = _mm256_unpacklo_ps(r0, r1);
        __m256 hi01 = _mm256_unpackhi_ps(r0, r1);
        __m256 lo23 = _mm256_unpacklo_ps(r2, r3);
        __m256 hi23 = _mm256_unpackhi_ps(r2, r3);
        __m256 a = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(1, 0, 1, 0));
        __m256 b = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(3, 2, 3, 2));
        __m256 d = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(1, 0, 1, 0));
        __m256 e = _mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(3, 2, 3, 2));
        __m256 c1 = _mm256_sub_ps(
            _mm256_sub_ps(_mm256_sub_ps(d, _mm256_mul_ps(third, a)), _mm256_mul_ps(half, b)),
            _mm256_mul_ps(sixth, e));
        __m256 c2 = _mm256_sub_ps(_mm256_mul_ps(half, _mm256_add_ps(a, d)), b);
        __m256 c3 = _mm256_add_ps(_mm256_mul_ps(sixth, _mm256_sub_ps(e, a)),
                                  _mm256_mul_ps(half, _mm256_sub_ps(b, d)));
        __m256 v = _mm256_add_ps(
            _mm256_mul_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c3, frac), c2), frac), c1),
                frac),
            b);
        __m256 gain = level;
        if constexpr (Envelope) {
            gain = _mm256_mul_ps(level, _mm256_loadu_ps(env + i));
        }
        _mm256_storeu_ps(mix + i, _mm256_add_ps(_mm256_loadu_ps(mix + i), _mm256_mul_ps(gain, v)));
        ph = _mm256_add_epi32(ph, step8);
    }
    phase += step * static_cast<std::uint32_t>(i);
    return i;
}

bool have_avx2() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return yes;
}
#endif

#if defined(__wasm_simd128__)
// The cubic at four places of a table, as add_wave's own loop works it out: ph holds the
// four phases (p, p + step, p + 2 step, p + 3 step) for the fractions; the places come
// from the phases as scalars, which costs less than taking them out of the vector one
// lane at a time. Each place's four entries are read with one load and turned into four
// vectors.
struct ByFour {
    const float* base; // the table's entry before the first
    int shift;
    std::uint32_t step, step2, step3;
    v128_t mask, scale, third, half, sixth;

    v128_t at(v128_t ph, std::uint32_t p) const {
        const v128_t frac =
            wasm_f32x4_mul(wasm_f32x4_convert_i32x4(wasm_v128_and(ph, mask)), scale);
        const v128_t r0 = wasm_v128_load(base + (p >> shift));
        const v128_t r1 = wasm_v128_load(base + ((p + step) >> shift));
        const v128_t r2 = wasm_v128_load(base + ((p + step2) >> shift));
        const v128_t r3 = wasm_v128_load(base + ((p + step3) >> shift));
        const v128_t t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);
        const v128_t t1 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
        const v128_t t2 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
        const v128_t t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
        const v128_t a = wasm_i32x4_shuffle(t0, t1, 0, 1, 4, 5);
        const v128_t b = wasm_i32x4_shuffle(t0, t1, 2, 3, 6, 7);
        const v128_t d = wasm_i32x4_shuffle(t2, t3, 0, 1, 4, 5);
        const v128_t e = wasm_i32x4_shuffle(t2, t3, 2, 3, 6, 7);
        const v128_t c1 = wasm_f32x4_sub(
            wasm_f32x4_sub(wasm_f32x4_sub(d, wasm_f32x4_mul(third, a)), wasm_f32x4_mul(half, b)),
            wasm_f32x4_mul(sixth, e));
        const v128_t c2 = wasm_f32x4_sub(wasm_f32x4_mul(half, wasm_f32x4_add(a, d)), b);
        const v128_t c3 = wasm_f32x4_add(wasm_f32x4_mul(sixth, wasm_f32x4_sub(e, a)),
                                         wasm_f32x4_mul(half, wasm_f32x4_sub(b, d)));
        return wasm_f32x4_add(
            wasm_f32x4_mul(
                wasm_f32x4_add(wasm_f32x4_mul(wasm_f32x4_add(wasm_f32x4_mul(c3, frac), c2), frac),
                               c1),
                frac),
            b);
    }
};

// Four samples at a time with WebAssembly's SIMD (the page's library), two fours a turn:
// as add_wave_by_eight, the same operations in the same order as Synth::add_wave's own
// loop, so to the bit the native samples. Returns how many it did: a whole number of fours.
template <bool Envelope>
std::size_t add_wave_by_four(const float* cycle, int shift, std::uint32_t& phase,
                             std::uint32_t step, const float* env, float* mix, std::size_t n) {
    const ByFour four{cycle - 1,
                      shift,
                      step,
                      step * 2u,
                      step * 3u,
                      wasm_i32x4_splat(static_cast<int>((1u << shift) - 1)),
                      wasm_f32x4_splat(1.0f / static_cast<float>(1u << shift)),
                      wasm_f32x4_splat(CUBIC_THIRD),
                      wasm_f32x4_splat(0.5f),
                      wasm_f32x4_splat(CUBIC_SIXTH)};
    const std::uint32_t step4 = step * 4u;
    const v128_t step4s = wasm_i32x4_splat(static_cast<int>(step4));
    const v128_t level = wasm_f32x4_splat(TONE_LEVEL);
    std::uint32_t p = phase;
    v128_t ph = wasm_i32x4_add(
        wasm_i32x4_splat(static_cast<int>(p)),
        wasm_i32x4_mul(wasm_i32x4_make(0, 1, 2, 3), wasm_i32x4_splat(static_cast<int>(step))));
    auto add = [&](std::size_t at, v128_t v) {
        v128_t gain = level;
        if constexpr (Envelope) gain = wasm_f32x4_mul(level, wasm_v128_load(env + at));
        wasm_v128_store(mix + at,
                        wasm_f32x4_add(wasm_v128_load(mix + at), wasm_f32x4_mul(gain, v)));
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const v128_t ph2 = wasm_i32x4_add(ph, step4s);
        const v128_t v0 = four.at(ph, p);
        const v128_t v1 = four.at(ph2, p + step4);
        add(i, v0);
        add(i + 4, v1);
        ph = wasm_i32x4_add(ph2, step4s);
        p += 2u * step4;
    }
    if (i + 4 <= n) {
        add(i, four.at(ph, p));
        i += 4;
    }
    phase += step * static_cast<std::uint32_t>(i);
    return i;
}
#endif

} // namespace

// One rate's tables, shared by every generator at that rate. Each pitch's table is built
// the first time it sounds: a piece uses a few dozen of the 128, and the lowest, with the
// largest tables, seldom. Built without a lock: two generators that want the same table
// at once may both build it; the first one stored is kept. A rate's tables go when the
// last generator at that rate does, unless the rate is one of the KEPT_RATES asked for
// last: so pieces made one after another at one rate share them, and a host that goes
// through many rates holds only those it uses.
constexpr int KEPT_RATES = 2;

class RateTables {
  public:
    struct Cycle {
        const float* table;
        int index_shift;
    };

    explicit RateTables(int rate) : rate_(rate), fade_(fade_samples(rate) + 1) {
        // sin(pi / 2 x k / fade): the attack rises along it, the release falls along it
        // backwards, so the two always add up to the same power.
        const int n = fade_samples(rate);
        for (int k = 0; k <= n; ++k) {
            fade_[static_cast<std::size_t>(k)] =
                static_cast<float>(std::sin(std::numbers::pi / 2 * k / n));
        }
    }

    ~RateTables() {
        for (auto& t : built_) {
            delete t.load(std::memory_order_relaxed);
        }
    }
    RateTables(const RateTables&) = delete;
    RateTables& operator=(const RateTables&) = delete;

    // The tables of a rate (one of RATE_LOWEST..RATE_HIGHEST): those in use, or new ones.
    static std::shared_ptr<RateTables> of(int rate) {
        struct Known {
            std::mutex mu;
            std::vector<std::weak_ptr<RateTables>> in_use;
            std::shared_ptr<RateTables> kept[KEPT_RATES]; // the last asked for first
        };
        static Known* const known = new Known; // never destroyed: generators may outlive it
        std::lock_guard<std::mutex> lock(known->mu);
        std::shared_ptr<RateTables> t;
        std::erase_if(known->in_use, [&](const std::weak_ptr<RateTables>& w) {
            std::shared_ptr<RateTables> live = w.lock();
            if (live && live->rate_ == rate) {
                t = live;
            }
            return live == nullptr;
        });
        if (t == nullptr) {
            t = std::make_shared<RateTables>(rate);
            known->in_use.push_back(t);
        }
        auto* const end = std::end(known->kept);
        auto* at = std::find(std::begin(known->kept), end, t);
        if (at == end) {
            at = end - 1; // the one asked for longest ago gives way
            *at = t;
        }
        std::rotate(std::begin(known->kept), at, at + 1);
        return t;
    }

    const float* fade() const { return fade_.data(); }

    Cycle get(int i) {
        const Table* t = built_[i].load(std::memory_order_acquire);
        if (t == nullptr) {
            auto fresh = std::make_unique<Table>(build(i));
            if (built_[i].compare_exchange_strong(t, fresh.get(), std::memory_order_acq_rel)) {
                t = fresh.release();
            }
        }
        return {t->cycle.data() + 1, 32 - t->bits};
    }

  private:
    struct Table {
        std::vector<float> cycle; // the last entry, the 2^bits of the cycle, the first two again
        int bits;
    };

    Table build(int i) const {
        const int odd = odd_harmonics(pitch_hz(i + PITCH_LOW), rate_);
        const int highest = 2 * odd - 1;
        int bits = MIN_TABLE_BITS;
        while ((1 << bits) < ENTRIES_PER_HARMONIC * highest) {
            ++bits;
        }
        const std::size_t n = std::size_t{1} << bits;
        // The square's series, 4 / pi x sum of sin(k x) / k over odd k, as the imaginary
        // part of the transform of 1 / k at the odd places.
        std::vector<std::complex<double>> x(n);
        for (int k = 1; k <= highest; k += 2) {
            x[static_cast<std::size_t>(k)] = 1.0 / k;
        }
        inverse_dft(x);
        Table t{std::vector<float>(n + 3), bits};
        for (std::size_t j = 0; j < n + 3; ++j) {
            t.cycle[j] = static_cast<float>(WAVE_PEAK * x[(j + n - 1) % n].imag());
        }
        return t;
    }

    int rate_;
    std::vector<float> fade_;
    std::atomic<const Table*> built_[PITCH_COUNT] = {};
};

std::uint64_t tick_to_sample(std::uint32_t tick, int rate) {
    std::uint64_t t = tick == 0 ? 0 : std::uint64_t{tick} - 1;
    std::uint64_t num = t * TIMER_COUNTS_PER_TICK * static_cast<std::uint64_t>(rate);
    return (num + TIMER_HZ / 2) / TIMER_HZ;
}

double pitch_hz(int pitch) {
    return 261.6256 * std::exp2(pitch / 12.0);
}

namespace {
int supported(int rate) {
    return rate < RATE_LOWEST ? RATE_LOWEST : (rate > RATE_HIGHEST ? RATE_HIGHEST : rate);
}
} // namespace

// mix_ is one block's scratch, written before it is read: left as it is.
// cppcheck-suppress uninitMemberVar
Synth::Synth(int rate)
    : rate_(supported(rate)), fade_(fade_samples(rate_)), tables_(RateTables::of(rate_)),
      fade_curve_(tables_->fade()), cross_(crossfade_samples(rate_)) {
    for (int k = 0; k <= cross_; ++k) {
        cross_curve_[k] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * k / cross_));
    }
    for (int i = 0; i < PITCH_COUNT; ++i) {
        // Modulo a whole cycle: a pitch above half a low rate has an empty table anyway.
        tones_[i].step = static_cast<std::uint32_t>(
            std::llround(pitch_hz(i + PITCH_LOW) / rate_ * 4294967296.0));
    }
}

void Synth::prepare_all(int rate) {
    const std::shared_ptr<RateTables> t = RateTables::of(supported(rate));
    for (int i = 0; i < PITCH_COUNT; ++i) {
        t->get(i);
    }
}

void Synth::note_on(int pitch) {
    if (pitch < PITCH_LOW || pitch >= PITCH_LOW + PITCH_COUNT) {
        return;
    }
    int i = pitch - PITCH_LOW;
    Tone& t = tones_[i];
    if (t.stage == Stage::idle) {
        int from = oldest(Pending::ended);
        if (from >= 0) {
            take_over(from, i);
            return;
        }
        // A quarter cycle in: the first sample is the top of the wave, not an edge.
        t.phase = 0x40000000u;
        t.env = 0;
        t.stage = Stage::attack;
        t.release_from = 0;
        t.release_left = 0;
        t.cross_left = 0;
        active_[i / 64] |= std::uint64_t{1} << (i % 64);
        mark(i, Pending::begun);
        return;
    }
    if (t.pending == Pending::ended) {
        // Ended and begun again at the same sample: it goes on as it was.
        t.stage = t.held_stage;
        t.release_from = t.held_from;
        t.release_left = t.held_left;
        t.pending = Pending::none;
        return;
    }
    t.stage = Stage::attack;
    t.release_from = t.env;
    t.release_left = 0;
}

void Synth::note_off(int pitch) {
    if (pitch < PITCH_LOW || pitch >= PITCH_LOW + PITCH_COUNT) {
        return;
    }
    int i = pitch - PITCH_LOW;
    Tone& t = tones_[i];
    if (t.stage != Stage::attack && t.stage != Stage::sustain) {
        return;
    }
    if (t.pending == Pending::begun) {
        // Begun afresh at this very sample: a note of no length, nothing to hand over.
        t.pending = Pending::none;
    } else {
        int to = oldest(Pending::begun);
        t.held_stage = t.stage;
        t.held_from = t.release_from;
        t.held_left = t.release_left;
        if (to >= 0) {
            take_over(i, to);
            return;
        }
        mark(i, Pending::ended);
    }
    t.stage = Stage::release;
    t.release_from = t.env;
    t.release_left = fade_;
}

void Synth::mark(int index, Pending p) {
    tones_[index].pending = p;
    tones_[index].pending_order = pending_order_++;
    any_pending_ = true;
}

int Synth::oldest(Pending p) const {
    if (!any_pending_) {
        return -1;
    }
    int found = -1;
    for (int i = 0; i < PITCH_COUNT; ++i) {
        if (tones_[i].pending == p &&
            (found < 0 || tones_[i].pending_order < tones_[found].pending_order)) {
            found = i;
        }
    }
    return found;
}

// The tone of the ended pitch from (its envelope as held before it ended) goes on as the
// tone of pitch to, which sounds nothing of its own yet; from falls silent at once.
void Synth::take_over(int from, int to) {
    Tone& f = tones_[from];
    Tone& t = tones_[to];
    t.stage = f.held_stage;
    t.release_from = f.held_from;
    t.release_left = f.held_left;
    t.env = f.env;
    t.phase = f.phase;
    t.pending = Pending::none;
    t.cross_left = cross_;
    t.old_index = from;
    t.old_cycle = f.cycle;
    t.old_shift = f.index_shift;
    t.old_phase = f.phase;
    t.old_step = f.step;
    f.stage = Stage::idle;
    f.env = 0;
    f.release_left = 0;
    f.pending = Pending::none;
    active_[from / 64] &= ~(std::uint64_t{1} << (from % 64));
    active_[to / 64] |= std::uint64_t{1} << (to % 64);
}

// Pairs are made only among commands at one sample.
void Synth::sample_passes() {
    if (!any_pending_) {
        return;
    }
    for (Tone& t : tones_) {
        t.pending = Pending::none;
    }
    any_pending_ = false;
}

void Synth::release_all() {
    platform::each_pitch([this](int p) { note_off(p); });
}

void Synth::apply(const ToneCommand& c) {
    if (c.on) {
        note_on(c.pitch);
    } else {
        note_off(c.pitch);
    }
}

bool Synth::silent() const {
    return (active_[0] | active_[1]) == 0;
}

void Synth::render(std::int16_t* out, std::size_t n) {
    render_as(out, n);
}

void Synth::render(float* out, std::size_t n) {
    render_as(out, n);
}

template <class Sample> void Synth::render_as(Sample* out, std::size_t n) {
    if (n > 0) {
        sample_passes();
    }
    while (n > 0) {
        std::size_t len = n < BLOCK ? n : BLOCK;
        render_block(out, len);
        out += len;
        n -= len;
    }
}

template <class Sample> void Synth::render_block(Sample* out, std::size_t n) {
    if (silent()) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = 0;
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        mix_[i] = 0;
    }
    for (int w = 0; w < 2; ++w) {
        std::uint64_t bits = active_[w];
        while (bits != 0) {
            int b = std::countr_zero(bits);
            bits &= bits - 1;
            add_tone(tones_[w * 64 + b], w * 64 + b, mix_, n);
        }
    }
    samples(mix_, out, n);
}

#if defined(__wasm_simd128__)
namespace {

// soft_limit and the scaling of samples() on four samples, both sides of the knee worked
// out and the right one taken, with the same operations in the same order.
v128_t limit_by_four(v128_t x) {
    constexpr float knee = static_cast<float>(LIMIT_KNEE);
    const v128_t k = wasm_f32x4_splat(knee);
    const v128_t a = wasm_f32x4_abs(x);
    const v128_t below = wasm_f32x4_le(a, k);
    const v128_t peak = wasm_f32x4_splat(static_cast<float>(OUTPUT_PEAK));
    const v128_t zero = wasm_f32x4_splat(0.0f);
    v128_t v;
    if (wasm_i32x4_all_true(below)) {
        v = wasm_f32x4_mul(x, peak); // as nearly always: nothing for the curve to do
    } else {
        const v128_t rest = wasm_f32x4_splat(1.0f - knee);
        const v128_t u = wasm_f32x4_div(wasm_f32x4_sub(a, k), rest);
        const v128_t y = wasm_f32x4_add(
            k, wasm_f32x4_div(wasm_f32x4_mul(rest, u), wasm_f32x4_add(wasm_f32x4_splat(1.0f), u)));
        const v128_t limited = wasm_v128_bitselect(wasm_f32x4_neg(y), y, wasm_f32x4_lt(x, zero));
        v = wasm_f32x4_mul(wasm_v128_bitselect(x, limited, below), peak);
    }
    const v128_t half = wasm_f32x4_splat(0.5f);
    return wasm_v128_bitselect(wasm_f32x4_sub(v, half), wasm_f32x4_add(v, half),
                               wasm_f32x4_lt(v, zero));
}

} // namespace
#endif

#if defined(__x86_64__)
namespace {

// soft_limit and the scaling of samples() on eight samples, as limit_by_four does it on
// four: the same operations in the same order as the scalar loop, so the same bits.
__attribute__((target("avx2"))) __m256 limit_by_eight(__m256 x) {
    constexpr float knee = static_cast<float>(LIMIT_KNEE);
    const __m256 k = _mm256_set1_ps(knee);
    const __m256 peak = _mm256_set1_ps(static_cast<float>(OUTPUT_PEAK));
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 below = _mm256_cmp_ps(a, k, _CMP_LE_OQ);
    if (_mm256_movemask_ps(below) == 0xFF) return _mm256_mul_ps(x, peak); // nearly always
    const __m256 rest = _mm256_set1_ps(1.0f - knee);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 u = _mm256_div_ps(_mm256_sub_ps(a, k), rest);
    const __m256 y = _mm256_add_ps(
        k, _mm256_div_ps(_mm256_mul_ps(rest, u), _mm256_add_ps(_mm256_set1_ps(1.0f), u)));
    const __m256 limited =
        _mm256_blendv_ps(y, _mm256_sub_ps(zero, y), _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
    return _mm256_mul_ps(_mm256_blendv_ps(limited, x, below), peak);
}

// Half away from zero, then truncated toward zero as the cast is.
__attribute__((target("avx2"))) __m256i rounded(__m256 v) {
    const __m256 half = _mm256_set1_ps(0.5f);
    return _mm256_cvttps_epi32(_mm256_blendv_ps(_mm256_add_ps(v, half), _mm256_sub_ps(v, half),
                                                _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ)));
}

// Sixteen 16-bit samples at a time; returns how many it did, a whole number of sixteens.
__attribute__((target("avx2"))) std::size_t samples_by_sixteen(const float* mix, std::int16_t* out,
                                                               std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i lo = rounded(limit_by_eight(_mm256_loadu_ps(mix + i)));
        const __m256i hi = rounded(limit_by_eight(_mm256_loadu_ps(mix + i + 8)));
        // Packing works within each half: put the four quarters back in order.
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t samples_by_eight(const float* mix, float* out,
                                                             std::size_t n) {
    const __m256 scale = _mm256_set1_ps(1.0f / 32768.0f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_mul_ps(limit_by_eight(_mm256_loadu_ps(mix + i)), scale));
    return i;
}

} // namespace
#endif

void Synth::samples(const float* mix, std::int16_t* out, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (have_avx2()) i = samples_by_sixteen(mix, out, n);
#endif
#if defined(__wasm_simd128__)
    // Eight at a time: truncated toward zero as the cast below, every value within 16 bits.
    for (; i + 8 <= n; i += 8) {
        const v128_t lo = wasm_i32x4_trunc_sat_f32x4(limit_by_four(wasm_v128_load(mix + i)));
        const v128_t hi = wasm_i32x4_trunc_sat_f32x4(limit_by_four(wasm_v128_load(mix + i + 4)));
        wasm_v128_store(out + i, wasm_i16x8_narrow_i32x4(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        float y = soft_limit(mix[i]) * OUTPUT_PEAK;
        out[i] = static_cast<std::int16_t>(y < 0 ? y - 0.5f : y + 0.5f);
    }
}

void Synth::samples(const float* mix, float* out, std::size_t n) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (have_avx2()) i = samples_by_eight(mix, out, n);
#endif
    for (; i < n; ++i) {
        out[i] = soft_limit(mix[i]) * OUTPUT_PEAK * (1.0f / 32768.0f);
    }
}

void Synth::skip(std::uint64_t n) {
    if (n > 0) {
        sample_passes();
    }
    for (int i = 0; i < PITCH_COUNT; ++i) {
        skip_tone(tones_[i], i, n);
    }
}

void Synth::skip_tone(Tone& t, int index, std::uint64_t n) {
    if (t.stage == Stage::idle) {
        return;
    }
    // Through the fades sample by sample, as render() follows them; a held tone's
    // place in the cycle moves on by whole steps, wrapping as it does there.
    std::uint64_t left = n;
    if (t.cross_left > 0) {
        const int k =
            left < static_cast<std::uint64_t>(t.cross_left) ? static_cast<int>(left) : t.cross_left;
        t.old_phase += t.old_step * static_cast<std::uint32_t>(k);
        t.cross_left -= k;
    }
    float env[BLOCK];
    while (left > 0 && t.stage != Stage::sustain && t.stage != Stage::idle) {
        std::size_t len = left < BLOCK ? static_cast<std::size_t>(left) : BLOCK;
        std::size_t sounded = envelope(t, env, len);
        t.phase += t.step * static_cast<std::uint32_t>(sounded);
        left -= len;
    }
    if (t.stage == Stage::sustain) {
        t.phase += t.step * static_cast<std::uint32_t>(left);
    }
    if (t.stage == Stage::idle) {
        active_[index / 64] &= ~(std::uint64_t{1} << (index % 64));
    }
}

void Synth::render_mixes(const std::uint8_t* route, float* const* mixes, int count, std::size_t n) {
    if (n > 0) {
        sample_passes();
    }
    for (int m = 0; m < count; ++m) {
        for (std::size_t i = 0; i < n; ++i) {
            mixes[m][i] = 0;
        }
    }
    for (int w = 0; w < 2; ++w) {
        std::uint64_t bits = active_[w];
        while (bits != 0) {
            int b = std::countr_zero(bits);
            bits &= bits - 1;
            const int index = w * 64 + b;
            if (route[index] < count) {
                add_tone(tones_[index], index, mixes[route[index]], n);
            } else {
                skip_tone(tones_[index], index, n);
            }
        }
    }
}

void Synth::add_tone(Tone& t, int index, float* mix, std::size_t n) {
    if (t.cycle == nullptr) {
        // At the first sample rendered, not at the note: a generator that only skips
        // (the WAV writer's) never waits for a table, and the renderers build them side
        // by side.
        RateTables::Cycle c = tables_->get(index);
        t.cycle = c.table;
        t.index_shift = c.index_shift;
    }
    if (t.cross_left > 0) {
        const std::size_t done = add_crossfade(t, mix, n);
        mix += done;
        n -= done;
    }
    if (t.stage == Stage::idle) {
        active_[index / 64] &= ~(std::uint64_t{1} << (index % 64));
        return;
    }
    if (t.stage == Stage::sustain) {
        // Most samples: a steady level, no envelope to follow.
        add_wave<false>(t, nullptr, mix, n);
        return;
    }
    float env[BLOCK];
    std::size_t len = envelope(t, env, n);
    add_wave<true>(t, env, mix, len);
    if (t.stage == Stage::idle) {
        active_[index / 64] &= ~(std::uint64_t{1} << (index % 64));
    }
}

// Fills env with the tone's level for up to n samples and returns how many it sounds:
// fewer than n when its release ends inside the block.
std::size_t Synth::envelope(Tone& t, float* env, std::size_t n) const {
    const float* fade = fade_curve_;
    std::size_t i = 0;
    while (i < n) {
        switch (t.stage) {
        case Stage::attack:
            while (i < n && t.stage == Stage::attack) {
                ++t.release_left;
                float e = t.release_from + (1.0f - t.release_from) * fade[t.release_left];
                if (t.release_left >= fade_) {
                    e = 1.0f;
                    t.stage = Stage::sustain;
                }
                env[i++] = e;
                t.env = e;
            }
            break;
        case Stage::sustain:
            while (i < n) {
                env[i++] = 1.0f;
            }
            t.env = 1.0f;
            break;
        case Stage::release:
            while (i < n) {
                float e = t.release_from * fade[t.release_left];
                env[i++] = e;
                t.env = e;
                if (--t.release_left == 0) {
                    t.stage = Stage::idle;
                    t.env = 0;
                    return i;
                }
            }
            break;
        default:
            return i;
        }
    }
    return i;
}

// The first samples of a tone taken over from another pitch: the old pitch's wave and the
// new one's, each from its own table and at its own step from the place where the change
// came, the new one's share rising along a half cosine. Returns how many it did.
std::size_t Synth::add_crossfade(Tone& t, float* mix, std::size_t n) {
    if (t.old_cycle == nullptr) {
        RateTables::Cycle c = tables_->get(t.old_index);
        t.old_cycle = c.table;
        t.old_shift = c.index_shift;
    }
    const std::size_t want =
        n < static_cast<std::size_t>(t.cross_left) ? n : static_cast<std::size_t>(t.cross_left);
    float env[BLOCK];
    const std::size_t len = envelope(t, env, want);
    const std::uint32_t mask = (1u << t.index_shift) - 1, old_mask = (1u << t.old_shift) - 1;
    const float scale = 1.0f / static_cast<float>(1u << t.index_shift);
    const float old_scale = 1.0f / static_cast<float>(1u << t.old_shift);
    for (std::size_t i = 0; i < len; ++i) {
        const float v =
            cubic(t.cycle + (t.phase >> t.index_shift), static_cast<float>(t.phase & mask) * scale);
        const float u = cubic(t.old_cycle + (t.old_phase >> t.old_shift),
                              static_cast<float>(t.old_phase & old_mask) * old_scale);
        const float w = cross_curve_[cross_ - t.cross_left + 1];
        mix[i] += TONE_LEVEL * env[i] * (u + w * (v - u));
        t.phase += t.step;
        t.old_phase += t.old_step;
        --t.cross_left;
    }
    if (t.stage == Stage::idle) {
        t.cross_left = 0;
    }
    return len;
}

template <bool Envelope>
void Synth::add_wave(Tone& t, const float* env, float* mix, std::size_t n) {
    const std::uint32_t step = t.step;
    const float* cycle = t.cycle;
    const int shift = t.index_shift;
    const std::uint32_t frac_mask = (1u << shift) - 1;
    const float frac_scale = 1.0f / static_cast<float>(1u << shift);
    std::uint32_t phase = t.phase;
    std::size_t i = 0;
#if defined(__x86_64__)
    if (have_avx2()) {
        i = add_wave_by_eight<Envelope>(cycle, shift, phase, step, env, mix, n);
    }
#elif defined(__wasm_simd128__)
    i = add_wave_by_four<Envelope>(cycle, shift, phase, step, env, mix, n);
#endif
    for (; i < n; ++i) {
        std::uint32_t j = phase >> shift;
        float frac = static_cast<float>(phase & frac_mask) * frac_scale;
        float v = cubic(cycle + j, frac);
        if constexpr (Envelope) {
            mix[i] += TONE_LEVEL * env[i] * v;
        } else {
            mix[i] += TONE_LEVEL * v;
        }
        phase += step; // wraps at the end of the cycle
    }
    t.phase = phase;
}

} // namespace device
