#include "tools/midi/import_steps.h"

namespace midi::importing {

namespace {

Voices cut_at(const Voices& voices, long long end) {
    Voices out;
    for (int v = 0; v < VOICES; ++v) {
        long long pos = 0;
        for (const Entry& e : voices[v]) {
            if (pos >= end) break;
            out[v].push_back(e);
            pos += length_of(e);
        }
    }
    return out;
}

} // namespace

Layout fit_by_bisection(const Voices& voices, long long bar, const std::string& why,
                        std::vector<std::string>& report) {
    long long total = 0;
    for (const auto& v : voices) {
        long long len = 0;
        for (const Entry& x : v)
            len += length_of(x);
        total = std::max(total, len);
    }
    long long bars = (total + bar - 1) / bar;
    long long good = 0, bad = bars;
    Layout fits = best_layout(cut_at(voices, 0), bar);
    while (bad - good > 1) {
        long long mid = (good + bad) / 2;
        Layout l = best_layout(cut_at(voices, mid * bar), bar);
        if (l.why.empty()) {
            good = mid;
            fits = l;
        } else {
            bad = mid;
        }
    }
    report.push_back("cut at the bar line after bar " + std::to_string(good) + " of " +
                     std::to_string(bars) + ": " + why);
    return fits;
}

} // namespace midi::importing
