// How clean a held tone is: the power in its samples that lies at no multiple of its
// fundamental (what reading a table between its entries folds back, and the 16-bit
// rounding), against the fundamental's own, and the floor that rounding alone would give.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "device/fourier.h"
#include "device/synth.h"

namespace fakes {

// Sum over k of x[k] e^(-2 pi i k j / n) for every j, in place; n a power of two: the
// tone tables' inverse transform, conjugated on both sides.
inline void dft(std::vector<std::complex<double>>& x) {
    for (std::complex<double>& v : x)
        v = std::conj(v);
    device::inverse_dft(x);
    for (std::complex<double>& v : x)
        v = std::conj(v);
}

struct Stray {
    double db;       // the power at no harmonic, relative to the fundamental's
    double floor_db; // the same for rounding to 16 bits alone (white, 1/12 of a step squared)
};

// The length of a measurement at a rate: a power of two of at least five seconds, so that
// the harmonics of the lowest pitch (6.1 Hz) lie dozens of bins apart.
inline std::size_t stray_length(int rate) {
    std::size_t n = 1;
    while (n < static_cast<std::size_t>(rate) * 5) {
        n <<= 1;
    }
    return n;
}

// Measures tones of n samples (a power of two), each one tone held throughout. Kaiser
// windowed (beta 20: side lobes some 190 dB down, so no harmonic leaks into the count);
// every bin within 8 of a multiple of the tone's frequency is the harmonic's, and the
// rest are averaged and the mean taken for every bin, so white noise is counted whole
// however much the harmonics cover.
inline std::vector<double> kaiser_window(std::size_t n, double beta) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        w[i] = std::cyl_bessel_i(0.0, beta * std::sqrt(std::fmax(0.0, 1 - r * r))) /
               std::cyl_bessel_i(0.0, beta);
    }
    return w;
}

class StrayMeter {
  public:
    explicit StrayMeter(std::size_t n) : window_(kaiser_window(n, 20)) {
        for (double w : window_) {
            window_power_ += w * w;
        }
    }

    Stray operator()(const std::vector<std::int16_t>& samples, double hz, int rate) const;

  private:
    std::vector<double> window_;
    double window_power_ = 0;
};

inline Stray StrayMeter::operator()(const std::vector<std::int16_t>& samples, double hz,
                                    int rate) const {
    constexpr double lobe = 8;
    const std::size_t n = window_.size();
    const double window_power = window_power_;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n && i < samples.size(); ++i) {
        x[i] = window_[i] * samples[i];
    }
    dft(x);
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(n);
    const std::size_t half = n / 2;
    double fundamental = 0, stray = 0;
    std::size_t stray_bins = 0;
    for (std::size_t k = 0; k <= half; ++k) {
        const double p = std::norm(x[k]);
        const double f = static_cast<double>(k) * bin_hz;
        const double m = std::round(f / hz);
        if (m >= 1 && std::fabs(f - m * hz) <= lobe * bin_hz) {
            if (m == 1) {
                fundamental += p;
            }
        } else {
            stray += p;
            ++stray_bins;
        }
    }
    stray *= static_cast<double>(half + 1) / static_cast<double>(stray_bins);
    // White noise of variance v gives n v window_power / 2 over the bins up to half the
    // rate; a sine gives n (its power) window_power / 2 in its lobe.
    const double rounding = static_cast<double>(n) * (1.0 / 12.0) * window_power / 2;
    return {10 * std::log10(stray / fundamental), 10 * std::log10(rounding / fundamental)};
}

// What a stretch of a render holds above the tone tables' ceiling, where a tone holds
// nothing and only a sudden edge puts anything: the root mean square, in 16-bit steps, of
// the part above `cutoff` Hz of the BAND_WINDOW samples centred on sample `at` (Kaiser
// windowed as above, so no harmonic below the ceiling leaks past it).
constexpr std::size_t BAND_WINDOW = 1024;
constexpr double BAND_CUTOFF = 20800;

class BandMeter {
  public:
    BandMeter() : window_(kaiser_window(BAND_WINDOW, 20)) {
        for (double w : window_) {
            window_power_ += w * w;
        }
    }

    double operator()(const std::vector<std::int16_t>& s, std::size_t at, int rate) const {
        const std::size_t n = BAND_WINDOW;
        std::vector<std::complex<double>> x(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = at + i;
            x[i] = k >= n / 2 && k - n / 2 < s.size() ? window_[i] * s[k - n / 2] : 0.0;
        }
        dft(x);
        double power = 0;
        for (std::size_t k = 0; k <= n / 2; ++k) {
            if (static_cast<double>(k) * rate / static_cast<double>(n) > BAND_CUTOFF) {
                power += std::norm(x[k]) * (k == n / 2 ? 1 : 2);
            }
        }
        return std::sqrt(power / (static_cast<double>(n) * window_power_));
    }

  private:
    std::vector<double> window_;
    double window_power_ = 0;
};

// A render's content above the ceiling at the start of every tick from its first command
// to its last (or only of the ticks with commands), in three kinds: the ticks where a tone is
// handed from one pitch to another (a pitch ends and another begins), the other ticks with
// commands, and the ticks without.
struct TickEdges {
    std::vector<double> changes, others, quiet;
};

inline TickEdges tick_edges(const std::vector<device::ToneCommand>& commands,
                            const std::vector<std::int16_t>& samples, int rate,
                            bool with_quiet = true) {
    std::map<std::uint32_t, std::pair<std::set<int>, std::set<int>>> at; // ends, begins
    for (const device::ToneCommand& c : commands) {
        auto& [ends, begins] = at[c.tick];
        (c.on ? begins : ends).insert(c.pitch);
    }
    TickEdges out;
    if (at.empty()) {
        return out;
    }
    const BandMeter meter;
    for (std::uint32_t t = at.begin()->first; t <= at.rbegin()->first; ++t) {
        auto i = at.find(t);
        if (i == at.end() && !with_quiet) {
            continue;
        }
        const double v =
            meter(samples, static_cast<std::size_t>(device::tick_to_sample(t, rate)), rate);
        if (i == at.end()) {
            out.quiet.push_back(v);
            continue;
        }
        const auto& [ends, begins] = i->second;
        bool ended = false, begun = false;
        for (int p : ends) {
            ended = ended || begins.count(p) == 0;
        }
        for (int p : begins) {
            begun = begun || ends.count(p) == 0;
        }
        (ended && begun ? out.changes : out.others).push_back(v);
    }
    return out;
}

} // namespace fakes
