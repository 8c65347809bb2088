#include "device/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "testing/sound.h"
#include "testing/spectrum.h"

namespace device {
namespace {

using fakes::magnitude_at;

std::vector<std::int16_t> render(Synth& s, std::size_t n) {
    std::vector<std::int16_t> out(n);
    s.render(out.data(), n);
    return out;
}

int peak(const std::vector<std::int16_t>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    int m = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) {
        m = std::max(m, std::abs(static_cast<int>(v[i])));
    }
    return m;
}

TEST(TickToSample, RoundsTickStartsToTheNearestSample) {
    struct Case {
        std::uint32_t tick;
        std::uint64_t sample;
    };
    // (t - 1) x 16384 x 44100 / 1193182, worked out by hand.
    for (Case c :
         {Case{0, 0}, Case{1, 0}, Case{2, 606}, Case{3, 1211}, Case{4, 1817}, Case{73, 43600},
          Case{74, 44205}, Case{1000, 604947}, Case{4294967295u, 2600828387279ull}}) {
        EXPECT_EQ(tick_to_sample(c.tick), c.sample) << "tick " << c.tick;
    }
}

TEST(TickToSample, TakesTheRate) {
    struct Case {
        int rate;
        std::uint32_t tick;
        std::uint64_t sample;
    };
    // (t - 1) x 16384 x rate / 1193182, worked out by hand.
    for (Case c :
         {Case{8000, 1, 0}, Case{8000, 2, 110}, Case{8000, 74, 8019}, Case{48000, 2, 659},
          Case{48000, 74, 48115}, Case{48000, 4294967295u, 2830833618807ull}, Case{192000, 2, 2636},
          Case{192000, 74, 192459}, Case{192000, 4294967295u, 11323334475227ull}}) {
        EXPECT_EQ(tick_to_sample(c.tick, c.rate), c.sample)
            << "tick " << c.tick << " at " << c.rate << " Hz";
    }
}

TEST(PitchHz, MiddleCAndConcertA) {
    EXPECT_DOUBLE_EQ(pitch_hz(0), 261.6256);
    EXPECT_NEAR(pitch_hz(9), 440.0, 1e-3);
    EXPECT_NEAR(pitch_hz(12), 2 * 261.6256, 1e-9);
}

TEST(Synth, ReleaseLastsExactlyItsLengthThenAllIsZero) {
    for (int pitch : {-64, 0, 63}) {
        Synth s;
        s.note_on(pitch);
        render(s, 3000);
        s.note_off(pitch);
        std::size_t n = 0;
        std::int16_t one;
        while (!s.silent() && n < 10 * RELEASE_SAMPLES) {
            s.render(&one, 1);
            ++n;
        }
        EXPECT_EQ(n, static_cast<std::size_t>(RELEASE_SAMPLES)) << "pitch " << pitch;
        EXPECT_EQ(peak(render(s, 5000)), 0) << "pitch " << pitch;
    }
}

TEST(Synth, AttackStartsAtTheTopOfTheWaveFromNearZero) {
    for (int pitch : {-40, 0, 40}) {
        Synth s;
        s.note_on(pitch);
        std::vector<std::int16_t> v = render(s, ATTACK_SAMPLES);
        EXPECT_GT(v[0], 0) << "pitch " << pitch;
        EXPECT_LT(v[0], 100) << "pitch " << pitch;
        EXPECT_GT(peak(v, ATTACK_SAMPLES - 100), 3000) << "pitch " << pitch;
    }
}

TEST(Synth, NoteOnForAFadingPitchTakesItBackUpWithoutAGap) {
    Synth ref;
    ref.note_on(0);
    int full = peak(render(ref, 10000), 5000);

    Synth s;
    s.note_on(0);
    render(s, 5000);
    s.note_off(0);
    std::vector<std::int16_t> fading = render(s, 400);
    s.note_on(0);
    std::vector<std::int16_t> again = render(s, 5000);
    EXPECT_TRUE(!s.silent());
    // Still sounding well past where the release would have ended, at full strength.
    EXPECT_NEAR(peak(again, 2 * RELEASE_SAMPLES), full, full / 50);
    // The level went down and came back up smoothly: never below what the release had left.
    EXPECT_GT(peak(again, 0, 200), peak(fading, 300, 400) * 9 / 10);

    // A note-on for a pitch at full strength leaves it at full strength.
    s.note_on(0);
    EXPECT_NEAR(peak(render(s, 1000)), full, full / 50);
}

// Skipping leaves the generator exactly where rendering would: through an attack, a
// held tone, a release that ends inside the stretch skipped and one that does not.
TEST(Synth, SkipEndsWhereRenderingWould) {
    struct Case {
        const char* what;
        std::size_t before; // samples rendered after the commands, before the skip
        std::size_t skipped;
    };
    for (Case c : {Case{"in the attack", 0, 100}, Case{"held", 5000, 123457},
                   Case{"release ends inside", 300, 1000}, Case{"release goes on", 300, 50},
                   Case{"nothing", 10, 0}}) {
        Synth rendered, skipped;
        for (Synth* s : {&rendered, &skipped}) {
            s->note_on(-40);
            s->note_on(7);
            s->note_on(30);
            render(*s, c.before);
            s->note_off(7);
        }
        render(rendered, c.skipped);
        skipped.skip(c.skipped);
        EXPECT_EQ(rendered.silent(), skipped.silent()) << c.what;
        EXPECT_EQ(render(rendered, 3000), render(skipped, 3000)) << c.what;
    }
}

TEST(Synth, NoteOffForASilentPitchChangesNothing) {
    Synth s;
    s.note_off(5);
    s.release_all();
    EXPECT_TRUE(s.silent());
    EXPECT_EQ(peak(render(s, 1000)), 0);
}

TEST(Synth, FourTonesMixWithoutDistortion) {
    const int pitches[] = {-12, 4, 19, 40};
    std::vector<std::int16_t> alone[4];
    for (int i = 0; i < 4; ++i) {
        Synth s;
        s.note_on(pitches[i]);
        alone[i] = render(s, 20000);
    }
    Synth all;
    for (int p : pitches) {
        all.note_on(p);
    }
    std::vector<std::int16_t> mix = render(all, 20000);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        int sum = alone[0][i] + alone[1][i] + alone[2][i] + alone[3][i];
        ASSERT_LE(std::abs(mix[i] - sum), 2) << "sample " << i;
    }
}

// A legato line, each note handed to the next in the same tick as a NO_GAP note or a
// note-on right after a note-off sends it (in either order), measured as the ear hears a
// seam: over sliding 10 ms windows across every change the level stays within 0.5 dB of
// the two held notes', and no sample steps further from the one before than the line's
// own steepest step while its notes are held. At every rate.
TEST(SynthLegato, ALineHasNoSeam) {
    const int line[] = {-12, -10, -8, -7, -5, -3, -1, 0, 12, -24, 7, 31, 30, -40};
    const std::uint32_t length = 12; // ticks a note
    std::vector<ToneCommand> piece = {fakes::on(1, line[0])};
    std::vector<std::uint32_t> changes;
    for (std::size_t k = 1; k < std::size(line); ++k) {
        const std::uint32_t t = 1 + static_cast<std::uint32_t>(k) * length;
        if (k % 2 == 0) {
            piece.push_back(fakes::off(t, line[k - 1]));
            piece.push_back(fakes::on(t, line[k]));
        } else {
            piece.push_back(fakes::on(t, line[k]));
            piece.push_back(fakes::off(t, line[k - 1]));
        }
        changes.push_back(t);
    }
    const std::uint32_t end = 1 + static_cast<std::uint32_t>(std::size(line)) * length;
    piece.push_back(fakes::off(end, line[std::size(line) - 1]));

    for (int rate : {SAMPLE_RATE, 8000, 48000, 192000}) {
        const std::vector<std::int16_t> v = fakes::synth_render(piece, rate);
        const std::size_t window = static_cast<std::size_t>(rate) / 100;
        auto sample = [&](std::uint32_t tick) {
            return static_cast<std::size_t>(tick_to_sample(tick, rate));
        };
        // Each note's own level: the quietest and loudest of its windows away from a change.
        std::vector<double> low(std::size(line)), high(std::size(line));
        int steepest = 0;
        for (std::size_t k = 0; k < std::size(line); ++k) {
            const std::size_t from = sample(1 + static_cast<std::uint32_t>(k) * length) + window +
                                     (k == 0 ? static_cast<std::size_t>(fade_samples(rate)) : 0);
            const std::size_t to = sample(1 + static_cast<std::uint32_t>(k + 1) * length) - window;
            low[k] = 1e9;
            high[k] = -1e9;
            for (std::size_t w = from; w + window <= to; w += window / 4) {
                low[k] = std::min(low[k], fakes::level_db(v, w, window));
                high[k] = std::max(high[k], fakes::level_db(v, w, window));
            }
            steepest = std::max(steepest, fakes::largest_step(v, from, to));
        }
        for (std::size_t c = 0; c < changes.size(); ++c) {
            const std::size_t at = sample(changes[c]);
            const double floor = std::min(low[c], low[c + 1]) - 0.5;
            const double ceiling = std::max(high[c], high[c + 1]) + 0.5;
            for (std::size_t w = at - window; w <= at; ++w) {
                const double db = fakes::level_db(v, w, window);
                ASSERT_GE(db, floor) << rate << " Hz, change " << c << ", window at " << w;
                ASSERT_LE(db, ceiling) << rate << " Hz, change " << c << ", window at " << w;
            }
            EXPECT_LE(fakes::largest_step(v, at - window, at + window), steepest)
                << rate << " Hz, change " << c;
        }
    }
}

// Pitches that end and begin at one sample are paired oldest first, whatever the order
// of their commands; one left over begins with its attack or ends with its release. Each
// pair sounds as that legato line alone would, so the mix is the sum of those lines.
TEST(SynthLegato, PairsAreTheOldestFirstAndTheRestFade) {
    struct Command {
        bool on;
        int pitch;
    };
    struct Case {
        const char* what;
        std::vector<int> held;               // sounding before the change
        std::vector<Command> change;         // at one sample
        std::vector<std::vector<int>> alone; // each: {held pitch or none, pitch after or none}
    };
    constexpr int none = 1000;
    const std::size_t before = 3000, after = 3000;
    for (const Case& c :
         std::vector<Case>{{"four voices, each off then on",
                            {-30, 10, 40, 63},
                            {{false, -30},
                             {true, -29},
                             {false, 10},
                             {true, 12},
                             {false, 40},
                             {true, 43},
                             {false, 63},
                             {true, 62}},
                            {{-30, -29}, {10, 12}, {40, 43}, {63, 62}}},
                           {"every on before every off",
                            {0, 7},
                            {{true, 2}, {true, 9}, {false, 0}, {false, 7}},
                            {{0, 2}, {7, 9}}},
                           {"two end, three begin",
                            {-5, 5},
                            {{false, -5}, {false, 5}, {true, -4}, {true, 6}, {true, 20}},
                            {{-5, -4}, {5, 6}, {none, 20}}},
                           {"three end, two begin",
                            {-5, 5, 15},
                            {{false, -5}, {true, -4}, {false, 5}, {false, 15}, {true, 6}},
                            {{-5, -4}, {5, 6}, {15, none}}},
                           {"one ends and begins again", {3}, {{false, 3}, {true, 3}}, {{3, 3}}}}) {
        Synth all;
        for (int p : c.held) {
            all.note_on(p);
        }
        std::vector<std::int16_t> mix = render(all, before);
        for (const Command& k : c.change) {
            if (k.on) {
                all.note_on(k.pitch);
            } else {
                all.note_off(k.pitch);
            }
        }
        std::vector<std::int16_t> rest = render(all, after);
        mix.insert(mix.end(), rest.begin(), rest.end());

        std::vector<int> sum(before + after, 0);
        for (const std::vector<int>& pair : c.alone) {
            Synth one;
            if (pair[0] != none) {
                one.note_on(pair[0]);
            }
            std::vector<std::int16_t> v = render(one, before);
            if (pair[0] != none) {
                one.note_off(pair[0]);
            }
            if (pair[1] != none) {
                one.note_on(pair[1]);
            }
            std::vector<std::int16_t> w = render(one, after);
            v.insert(v.end(), w.begin(), w.end());
            for (std::size_t i = 0; i < sum.size(); ++i) {
                sum[i] += v[i];
            }
        }
        for (std::size_t i = 0; i < sum.size(); ++i) {
            ASSERT_LE(std::abs(mix[i] - sum[i]), 4) << c.what << ", sample " << i;
        }
        if (c.what == std::string("one ends and begins again")) {
            Synth held;
            held.note_on(3);
            EXPECT_EQ(mix, render(held, before + after)) << c.what;
        }
    }
}

TEST(Synth, EveryPitchAtOnceStaysBelowFullScale) {
    Synth s;
    for (int p = -64; p < 64; ++p) {
        s.note_on(static_cast<std::int8_t>(p));
    }
    std::vector<std::int16_t> v = render(s, 44100);
    s.release_all();
    std::vector<std::int16_t> tail = render(s, 2 * RELEASE_SAMPLES);
    EXPECT_LE(peak(v), OUTPUT_PEAK);
    EXPECT_LE(peak(tail), OUTPUT_PEAK);
    EXPECT_GT(peak(v), OUTPUT_PEAK / 2);
    EXPECT_TRUE(s.silent());
}

// Many samples at once go through the processor's vector path, one at a time through the
// plain loop: the two give the same bits on both sides of the limiter's knee, either sign,
// from silence to far beyond full scale.
TEST(Synth, SamplesAreTheSameBitsInBlocksAndOneByOne) {
    std::vector<float> mix;
    for (int i = -4000; i <= 4000; ++i)
        mix.push_back(static_cast<float>(i) * 0.0007f);
    for (float v : {0.0f, -0.0f, 0.9f, -0.9f, 1.0f, -1.0f, 1e-30f, 1e6f, -1e6f, 0.89999f})
        mix.push_back(v);
    mix.push_back(0.5f); // so that the block has a tail
    const std::size_t n = mix.size();
    std::vector<std::int16_t> ints(n), int_each(n);
    std::vector<float> floats(n), float_each(n);
    Synth::samples(mix.data(), ints.data(), n);
    Synth::samples(mix.data(), floats.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        Synth::samples(&mix[i], &int_each[i], 1);
        Synth::samples(&mix[i], &float_each[i], 1);
    }
    EXPECT_EQ(ints, int_each);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(floats[i]),
                  std::bit_cast<std::uint32_t>(float_each[i]))
            << mix[i];
}

TEST(Synth, HighAndLowTonesHaveNoFoldedHarmonics) {
    struct Case {
        int pitch;
        std::vector<double> folded; // where a naive square's harmonics above 22,050 Hz land
    };
    const double f63 = pitch_hz(63);
    const double f30 = pitch_hz(30);
    const double fm40 = pitch_hz(-40);
    const double fm64 = pitch_hz(-64);
    for (const Case& c :
         {Case{63, {SAMPLE_RATE - 3 * f63, 5 * f63 - SAMPLE_RATE, 2 * SAMPLE_RATE - 7 * f63}},
          Case{30, {SAMPLE_RATE - 15 * f30, SAMPLE_RATE - 17 * f30, SAMPLE_RATE - 19 * f30}},
          // The lowest tones have hundreds of harmonics below the ceiling, and as many
          // above it that would fold back into the gap up to half the sample rate.
          Case{-40, {SAMPLE_RATE - 851 * fm40, SAMPLE_RATE - 871 * fm40, SAMPLE_RATE - 901 * fm40}},
          Case{
              -64,
              {SAMPLE_RATE - 3401 * fm64, SAMPLE_RATE - 3501 * fm64, SAMPLE_RATE - 3601 * fm64}}}) {
        Synth s;
        s.note_on(c.pitch);
        std::vector<std::int16_t> v = render(s, 20000);
        double fundamental = magnitude_at(v, 2000, 16384, pitch_hz(c.pitch));
        for (double hz : c.folded) {
            EXPECT_LT(magnitude_at(v, 2000, 16384, hz), fundamental * 1e-4)
                << "pitch " << c.pitch << " at " << hz << " Hz";
        }
    }
}

// Played alone and held, every pitch holds nothing but its harmonics down to 16-bit
// rounding: what reading between table entries folds back stays under that floor, also
// for the lowest pitches with their thousands of harmonics (E2 was the worst).
TEST(Synth, WhatIsNotAHarmonicStaysAtTheSixteenBitFloor) {
    struct Case {
        int rate;
        std::vector<int> pitches;
    };
    for (const Case& c :
         {Case{SAMPLE_RATE, {-64, -50, -40, -32, -20, -16, 0, 30, 63}},
          Case{8000, {-50, -20, 0, 30}}, Case{48000, {-32, -20, 0}}, Case{192000, {-20, 40}}}) {
        const std::size_t n = fakes::stray_length(c.rate);
        const fakes::StrayMeter meter(n);
        for (int pitch : c.pitches) {
            Synth s(c.rate);
            s.note_on(pitch);
            render(s, static_cast<std::size_t>(fade_samples(c.rate)));
            fakes::Stray stray = meter(render(s, n), pitch_hz(pitch), c.rate);
            EXPECT_LT(stray.db, stray.floor_db + 3)
                << "pitch " << pitch << " at " << c.rate << " Hz, the floor " << stray.floor_db;
        }
    }
}

// A generator made for another rate: the same pitch, fades as long in time, and nothing
// folded back from above half of that rate.
TEST(SynthRate, PitchFadesAndBandFollowTheRate) {
    struct Case {
        int rate;
        int high; // a pitch whose third and fifth harmonics lie above half the rate
    };
    for (Case c :
         {Case{8000, 31}, Case{22050, 45}, Case{48000, 63}, Case{96000, 63}, Case{192000, 63}}) {
        Synth s(c.rate);
        EXPECT_EQ(s.rate(), c.rate);
        s.note_on(9);
        std::vector<std::int16_t> v = render(s, static_cast<std::size_t>(c.rate));
        EXPECT_NEAR(fakes::measure_hz(v, FADE_SAMPLES * 4, v.size(), c.rate), 440.0, 0.05)
            << c.rate << " Hz";
        s.note_off(9);
        std::size_t n = 0;
        for (std::int16_t one; !s.silent() && n < static_cast<std::size_t>(c.rate); ++n) {
            s.render(&one, 1);
        }
        EXPECT_EQ(n, static_cast<std::size_t>(fade_samples(c.rate))) << c.rate << " Hz";

        Synth h(c.rate);
        h.note_on(c.high);
        const std::size_t from = static_cast<std::size_t>(fade_samples(c.rate)) * 2;
        const std::size_t len = 16384;
        v = render(h, from + len);
        const double f = pitch_hz(c.high);
        const double fundamental = magnitude_at(v, from, len, f, c.rate);
        EXPECT_GT(fundamental, 0) << c.rate << " Hz";
        for (int k = 3; k <= 9; k += 2) {
            double folded = std::fmod(k * f, c.rate);
            folded = folded > c.rate / 2.0 ? c.rate - folded : folded;
            if (k * f <= c.rate / 2.0) {
                continue; // a true harmonic, below half the rate
            }
            EXPECT_LT(magnitude_at(v, from, len, folded, c.rate), fundamental * 1e-4)
                << "pitch " << c.high << " at " << c.rate << " Hz, harmonic " << k;
        }
    }
    EXPECT_EQ(Synth(RATE_LOWEST - 1).rate(), RATE_LOWEST);
    EXPECT_EQ(Synth(RATE_HIGHEST + 1).rate(), RATE_HIGHEST);
}

} // namespace
} // namespace device

namespace device {
namespace {

// At a low rate a pitch above the harmonics' ceiling still sounds its fundamental, as loud
// as any other pitch's, while that lies below half the rate; at or above it, nothing.
TEST(SynthRate, FundamentalsBelowHalfTheRateSound) {
    struct Case {
        int rate, pitch;
        bool sounds;
    } cases[] = {{8000, 46, true},  {8000, 47, true},   {8000, 48, false},
                 {8000, 63, false}, {11025, 52, true},  {11025, 53, false},
                 {16000, 59, true}, {16000, 60, false}, {20000, 63, true}};
    const std::size_t len = 16384;
    for (const Case& c : cases) {
        Synth lower(c.rate), s(c.rate);
        lower.note_on(9);
        s.note_on(c.pitch);
        const std::size_t from = static_cast<std::size_t>(fade_samples(c.rate)) * 2;
        const std::vector<std::int16_t> a = render(lower, from + len), v = render(s, from + len);
        const double reference = magnitude_at(a, from, len, pitch_hz(9), c.rate);
        if (!c.sounds) {
            EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::int16_t x) { return x == 0; }))
                << "pitch " << c.pitch << " at " << c.rate << " Hz";
            continue;
        }
        EXPECT_NEAR(magnitude_at(v, from, len, pitch_hz(c.pitch), c.rate) / reference, 1, 0.05)
            << "pitch " << c.pitch << " at " << c.rate << " Hz";
    }
}

} // namespace
} // namespace device
