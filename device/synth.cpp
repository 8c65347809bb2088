#include "device/synth.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace device {

namespace {

constexpr std::uint64_t TIMER_HZ = 1193182;
constexpr std::uint64_t TIMER_COUNTS_PER_TICK = 16384;

// Each tone's share of the mix: four full tones stay below the limiter's knee.
constexpr double TONE_LEVEL = 0.15;
constexpr double LIMIT_KNEE = 0.6;

// Harmonics above this are left out. A tone with at most MAX_DIRECT odd harmonics
// below it is summed harmonic by harmonic (exact, nothing folds back); lower tones, which
// have too many to sum, are naive squares with polynomial-corrected edges.
constexpr double HARMONIC_CEILING = 20000.0;
constexpr int MAX_DIRECT = 12;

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

// Identity up to the knee, then a tanh curve that meets it smoothly and never reaches 1.
inline double soft_limit(double x) {
    double a = std::fabs(x);
    if (a <= LIMIT_KNEE) {
        return x;
    }
    double y = LIMIT_KNEE + (1.0 - LIMIT_KNEE) * std::tanh((a - LIMIT_KNEE) / (1.0 - LIMIT_KNEE));
    return x < 0 ? -y : y;
}

} // namespace

std::uint64_t tick_to_sample(std::uint32_t tick) {
    std::uint64_t t = tick == 0 ? 0 : std::uint64_t{tick} - 1;
    std::uint64_t num = t * TIMER_COUNTS_PER_TICK * SAMPLE_RATE;
    return (num + TIMER_HZ / 2) / TIMER_HZ;
}

double pitch_hz(int pitch) { return 261.6256 * std::exp2(pitch / 12.0); }

Synth::Synth() {
    for (int i = 0; i < PITCH_COUNT; ++i) {
        double hz = pitch_hz(i + PITCH_LOW);
        Tone& t = tones_[i];
        t.step = hz / SAMPLE_RATE;
        int odd = 0;
        for (int k = 1; k * hz < HARMONIC_CEILING; k += 2) {
            ++odd;
        }
        t.harmonics = odd <= MAX_DIRECT ? odd : 0;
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
        t.phase = 0.25;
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

bool Synth::silent() const { return (active_[0] | active_[1]) == 0; }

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
        out[i] = static_cast<std::int16_t>(std::lround(soft_limit(mix_[i]) * OUTPUT_PEAK));
    }
}

void Synth::add_tone(Tone& t, int index, double* mix, std::size_t n) {
    constexpr double two_pi = 2.0 * std::numbers::pi;
    constexpr double square_gain = 4.0 / std::numbers::pi;
    const double dt = t.step;
    for (std::size_t i = 0; i < n; ++i) {
        // Envelope of this sample.
        double e;
        switch (t.stage) {
        case Stage::attack:
            ++t.release_left;
            e = t.release_from + (1.0 - t.release_from) * t.release_left / ATTACK_SAMPLES;
            if (t.release_left >= ATTACK_SAMPLES) {
                e = 1.0;
                t.stage = Stage::sustain;
            }
            break;
        case Stage::sustain:
            e = 1.0;
            break;
        case Stage::release:
            e = t.release_from * t.release_left / RELEASE_SAMPLES;
            --t.release_left;
            break;
        default:
            return;
        }
        t.env = e;

        // Waveform of this sample.
        double v;
        if (t.harmonics > 0) {
            double s1 = std::sin(two_pi * t.phase);
            double c2 = 1.0 - 2.0 * s1 * s1;
            double prev = -s1;
            double cur = s1;
            double sum = s1;
            for (int k = 1; k < t.harmonics; ++k) {
                double next = 2.0 * c2 * cur - prev;
                prev = cur;
                cur = next;
                sum += next / (2 * k + 1);
            }
            v = square_gain * sum;
        } else {
            v = t.phase < 0.5 ? 1.0 : -1.0;
            v += edge_correction(t.phase, dt);
            double half = t.phase + 0.5;
            if (half >= 1.0) {
                half -= 1.0;
            }
            v -= edge_correction(half, dt);
        }
        mix[i] += TONE_LEVEL * e * v;

        t.phase += dt;
        if (t.phase >= 1.0) {
            t.phase -= 1.0;
        }
        if (t.stage == Stage::release && t.release_left == 0) {
            t.stage = Stage::idle;
            t.env = 0;
            active_[index / 64] &= ~(std::uint64_t{1} << (index % 64));
            return;
        }
    }
}

} // namespace device
