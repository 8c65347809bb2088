// What every pitch holds besides its harmonics: each of the 128 played alone at each rate,
// the power at no multiple of its fundamental against the fundamental's, beside the floor
// that rounding to 16 bits alone gives. Reports the worst and the median.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "device/synth.h"
#include "testing/spectrum.h"

namespace {

struct Result {
    int pitch;
    fakes::Stray stray;
};

void measure(int rate, bool every) {
    const std::size_t n = fakes::stray_length(rate);
    const fakes::StrayMeter meter(n);
    std::vector<Result> all;
    for (int p = device::PITCH_LOW; p < device::PITCH_LOW + device::PITCH_COUNT; ++p) {
        const double hz = device::pitch_hz(p);
        device::Synth s(rate);
        s.note_on(p);
        std::vector<std::int16_t> v(static_cast<std::size_t>(device::fade_samples(rate)) * 2);
        s.render(v.data(), v.size()); // past the attack
        v.resize(n);
        s.render(v.data(), n);
        if (std::all_of(v.begin(), v.end(), [](std::int16_t x) { return x == 0; })) {
            continue; // above what the rate can hold: silent
        }
        all.push_back({p, meter(v, hz, rate)});
        if (every) {
            std::printf("%6d Hz pitch %4d (%8.2f Hz): %7.1f dB, floor %6.1f dB\n", rate, p, hz,
                        all.back().stray.db, all.back().stray.floor_db);
        }
    }
    std::vector<Result> by = all;
    std::sort(by.begin(), by.end(),
              [](const Result& a, const Result& b) { return a.stray.db < b.stray.db; });
    const Result& worst = by.back();
    const Result& median = by[by.size() / 2];
    double above = -1e9;
    for (const Result& r : all) {
        above = std::max(above, r.stray.db - r.stray.floor_db);
    }
    std::printf("%6d Hz, %zu pitches: worst %.1f dB (pitch %d, %.1f Hz), median %.1f dB; "
                "at most %.1f dB above the 16-bit floor (%.1f dB at the worst)\n",
                rate, all.size(), worst.stray.db, worst.pitch, device::pitch_hz(worst.pitch),
                median.stray.db, above, worst.stray.floor_db);
}

} // namespace

// bench_alias [-v] [RATE...]: by default 44,100 Hz, 8,000, 48,000 and 192,000.
int main(int argc, char** argv) {
    bool every = false;
    std::vector<int> rates;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-v") {
            every = true;
        } else {
            rates.push_back(std::atoi(argv[i]));
        }
    }
    if (rates.empty()) {
        rates = {device::SAMPLE_RATE, 8000, 48000, 192000};
    }
    for (int r : rates) {
        if (!device::rate_supported(r)) {
            std::fprintf(stderr, "bench_alias: %d Hz is not a rate the synthesizer plays\n", r);
            return 2;
        }
        measure(r, every);
    }
    return 0;
}
