#include "device/synth.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace device {

namespace {

constexpr std::uint64_t TIMER_HZ = 1193182;
constexpr std::uint64_t TIMER_COUNTS_PER_TICK = 16384;

// Each tone's share of the mix: four tones, ripples and all, stay below the limiter's
// knee and so mix without any distortion.
constexpr double TONE_LEVEL = 0.125;
constexpr double LIMIT_KNEE = 0.6;

// Harmonics above this are left out. A tone with at most MAX_TABLE_ODD odd harmonics
// below it plays from a one-cycle table that holds exactly those harmonics (nothing can
// fold back); the lowest tones, which have too many for a table of this size, are naive
// squares with polynomial-corrected edges, whose small leftovers lie near 22 kHz.
constexpr double HARMONIC_CEILING = 20000.0;
constexpr int MAX_TABLE_ODD = 128;
constexpr int TABLE_SIZE = 2048;

struct Tables {
    int first = PITCH_COUNT; // index of the lowest tone with a table
    float cycle[PITCH_COUNT][TABLE_SIZE + 1];

    Tables() {
        constexpr double two_pi = 2.0 * std::numbers::pi;
        constexpr double square_gain = 4.0 / std::numbers::pi;
        for (int i = PITCH_COUNT - 1; i >= 0; --i) {
            int odd = odd_harmonics(pitch_hz(i + PITCH_LOW));
            if (odd > MAX_TABLE_ODD) {
                break;
            }
            first = i;
            for (int j = 0; j < TABLE_SIZE; ++j) {
                // sin((k + 2) x) = 2 cos(2x) sin(k x) - sin((k - 2) x)
                double s1 = std::sin(two_pi * j / TABLE_SIZE);
                double c2 = 1.0 - 2.0 * s1 * s1;
                double prev = -s1;
                double cur = s1;
                double sum = s1;
                for (int k = 1; k < odd; ++k) {
                    double next = 2.0 * c2 * cur - prev;
                    prev = cur;
                    cur = next;
                    sum += next / (2 * k + 1);
                }
                cycle[i][j] = static_cast<float>(square_gain * sum);
            }
            cycle[i][TABLE_SIZE] = cycle[i][0];
        }
    }

    static int odd_harmonics(double hz) {
        int odd = 0;
        for (int k = 1; k * hz < HARMONIC_CEILING; k += 2) {
            ++odd;
        }
        return odd;
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Correction of a unit step smeared over the sample before and after the edge.
inline double edge_correction(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// Identity up to the knee, then a curve that meets it with the same slope and only
// approaches 1: u / (1 + u) costs one division where tanh would cost a call.
inline double soft_limit(double x) {
    double a = std::fabs(x);
    if (a <= LIMIT_KNEE) {
        return x;
    }
    double u = (a - LIMIT_KNEE) / (1.0 - LIMIT_KNEE);
    double y = LIMIT_KNEE + (1.0 - LIMIT_KNEE) * u / (1.0 + u);
    return x < 0 ? -y : y;
}

} // namespace

std::uint64_t tick_to_sample(std::uint32_t tick) {
    std::uint64_t t = tick == 0 ? 0 : std::uint64_t{tick} - 1;
    std::uint64_t num = t * TIMER_COUNTS_PER_TICK * SAMPLE_RATE;
    return (num + TIMER_HZ / 2) / TIMER_HZ;
}

double pitch_hz(int pitch) {
    return 261.6256 * std::exp2(pitch / 12.0);
}

Synth::Synth() {
    const Tables& tab = tables();
    for (int i = 0; i < PITCH_COUNT; ++i) {
        tones_[i].step = static_cast<std::uint32_t>(
            std::lround(pitch_hz(i + PITCH_LOW) / SAMPLE_RATE * 4294967296.0));
        tones_[i].cycle = i >= tab.first ? tab.cycle[i] : nullptr;
    }
}

void Synth::note_on(int pitch) {
    if (pitch < PITCH_LOW || pitch >= PITCH_LOW + PITCH_COUNT) {
        return;
    }
    int i = pitch - PITCH_LOW;
    Tone& t = tones_[i];
    if (t.stage == Stage::idle) {
        // A quarter cycle in: the first sample is the top of the wave, not an edge.
        t.phase = 0x40000000u;
        t.env = 0;
    }
    t.stage = Stage::attack;
    t.release_from = t.env;
    t.release_left = 0;
    active_[i / 64] |= std::uint64_t{1} << (i % 64);
}

void Synth::note_off(int pitch) {
    if (pitch < PITCH_LOW || pitch >= PITCH_LOW + PITCH_COUNT) {
        return;
    }
    Tone& t = tones_[pitch - PITCH_LOW];
    if (t.stage == Stage::attack || t.stage == Stage::sustain) {
        t.stage = Stage::release;
        t.release_from = t.env;
        t.release_left = RELEASE_SAMPLES;
    }
}

void Synth::release_all() {
    for (int p = PITCH_LOW; p < PITCH_LOW + PITCH_COUNT; ++p) {
        note_off(p);
    }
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

int Synth::sounding() const {
    return std::popcount(active_[0]) + std::popcount(active_[1]);
}

void Synth::render(std::int16_t* out, std::size_t n) {
    while (n > 0) {
        std::size_t len = n < BLOCK ? n : BLOCK;
        render_block(out, len);
        out += len;
        n -= len;
    }
}

void Synth::render_block(std::int16_t* out, std::size_t n) {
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
    for (std::size_t i = 0; i < n; ++i) {
        double y = soft_limit(mix_[i]) * OUTPUT_PEAK;
        out[i] = static_cast<std::int16_t>(y < 0 ? y - 0.5 : y + 0.5);
    }
}

void Synth::add_tone(Tone& t, int index, double* mix, std::size_t n) {
    if (t.stage == Stage::sustain) {
        // Most samples: a steady level, no envelope to follow.
        if (t.cycle != nullptr) {
            add_wave<true, false>(t, nullptr, mix, n);
        } else {
            add_wave<false, false>(t, nullptr, mix, n);
        }
        return;
    }
    double env[BLOCK];
    std::size_t len = envelope(t, env, n);
    if (t.cycle != nullptr) {
        add_wave<true, true>(t, env, mix, len);
    } else {
        add_wave<false, true>(t, env, mix, len);
    }
    if (t.stage == Stage::idle) {
        active_[index / 64] &= ~(std::uint64_t{1} << (index % 64));
    }
}

// Fills env with the tone's level for up to n samples and returns how many it sounds:
// fewer than n when its release ends inside the block.
std::size_t Synth::envelope(Tone& t, double* env, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        switch (t.stage) {
        case Stage::attack:
            while (i < n && t.stage == Stage::attack) {
                ++t.release_left;
                double e =
                    t.release_from + (1.0 - t.release_from) * t.release_left / ATTACK_SAMPLES;
                if (t.release_left >= ATTACK_SAMPLES) {
                    e = 1.0;
                    t.stage = Stage::sustain;
                }
                env[i++] = e;
                t.env = e;
            }
            break;
        case Stage::sustain:
            while (i < n) {
                env[i++] = 1.0;
            }
            t.env = 1.0;
            break;
        case Stage::release:
            while (i < n) {
                double e = t.release_from * t.release_left / RELEASE_SAMPLES;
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

template <bool Table, bool Envelope>
void Synth::add_wave(Tone& t, const double* env, double* mix, std::size_t n) {
    constexpr int INDEX_SHIFT = 32 - std::countr_zero(static_cast<unsigned>(TABLE_SIZE));
    constexpr double FRAC_SCALE = 1.0 / (1u << INDEX_SHIFT);
    constexpr double CYCLE_SCALE = 1.0 / 4294967296.0;
    const std::uint32_t step = t.step;
    const float* cycle = t.cycle;
    std::uint32_t phase = t.phase;
    for (std::size_t i = 0; i < n; ++i) {
        double v;
        if constexpr (Table) {
            std::uint32_t j = phase >> INDEX_SHIFT;
            double frac = (phase & ((1u << INDEX_SHIFT) - 1)) * FRAC_SCALE;
            v = cycle[j] + frac * (cycle[j + 1] - cycle[j]);
        } else {
            const double dt = step * CYCLE_SCALE;
            v = phase < 0x80000000u ? 1.0 : -1.0;
            v += edge_correction(phase * CYCLE_SCALE, dt);
            v -= edge_correction(static_cast<std::uint32_t>(phase + 0x80000000u) * CYCLE_SCALE, dt);
        }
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
