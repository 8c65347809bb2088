/*
 * Shortens a piece that does not fit to a number of whole bars that does, by bisection with
 * best_layout as the test. The cut falls on a bar line, but an entry begun before it keeps its
 * full length.
 */
#include "tools/midi/import_steps.h"

#include <algorithm>

namespace midi::importing {

namespace {

// The entries that start before `end`.
Piece cut_at(const Piece& piece, long long end) {
    Piece out;
    out.bar = piece.bar;
    for (int v = 0; v < VOICES; ++v)
        for (std::size_t i = 0; i < piece.voices[v].size() && piece.starts[v][i] < end; ++i) {
            out.voices[v].push_back(piece.voices[v][i]);
            out.starts[v].push_back(piece.starts[v][i]);
        }
    return out;
}

} // namespace

Layout fit_by_bisection(const Piece& piece, const std::string& why,
                        std::vector<std::string>& report) {
    long long last = 0;
    for (const auto& s : piece.starts)
        if (!s.empty()) last = std::max(last, s.back());
    long long bars = last / piece.bar + 1;
    // good counts bars that fit and bad bars that do not; bad starts at the whole piece, which is
    // not tried here, so the caller must already know it fails. With 8 bars, if 4 fit and 6 fail,
    // 5 is tried last.
    long long good = 0, bad = bars;
    Layout fits = best_layout(cut_at(piece, 0));
    while (bad - good > 1) {
        long long mid = (good + bad) / 2;
        Layout l = best_layout(cut_at(piece, mid * piece.bar));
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
