#include "tools/midi/import_steps.h"

#include <algorithm>
#include <cmath>

namespace midi::importing {

// Rests for r ticks, never more entries than the note buffer holds: a silence of hours
// in a hostile file stops at the buffer, and the piece is cut there.
void rests(std::vector<Entry>& out, long long r) {
    while (r > 0 && out.size() < static_cast<std::size_t>(MAX_ENTRIES)) {
        int code = DURATION_CODES - 1;
        while (code > 0 && (dur_tab[code] > r || r - dur_tab[code] == 1))
            --code;
        out.push_back({true, 0, static_cast<std::uint8_t>(code)});
        r -= dur_tab[code];
    }
}

// Each onset is rounded to the nearest score tick on its own (so rounding never adds
// up), each note takes the entry whose sounding length is nearest the note's, and what
// is left of its time to the next onset becomes rests.
std::vector<Entry> quantize(const std::vector<Timed>& notes, bool exact, int& moved) {
    std::vector<Entry> out;
    long long pos = 0;
    for (std::size_t i = 0; i < notes.size() && out.size() < static_cast<std::size_t>(MAX_ENTRIES);
         ++i) {
        const Timed& n = notes[i];
        if (i == 0) {
            long long r = std::llround(n.start);
            if (r == 1) r = 0; // no rest is one tick long
            rests(out, r);
            pos = r;
        }
        if (std::fabs(static_cast<double>(pos) - n.start) > 0.5) ++moved;
        double want = n.end - static_cast<double>(pos);
        bool last = i + 1 == notes.size();
        long long avail = last ? 0 : std::max(std::llround(notes[i + 1].start), pos) - pos;
        if (!last && avail < 2) avail = 2; // the next note starts later
        int best_code = 0;
        bool best_ng = false;
        double best_cost = 1e300;
        long long best_rest = 0;
        for (int k = 0; k < DURATION_CODES; ++k)
            for (bool ng : {false, true}) {
                long long len = dur_tab[k];
                long long r = last ? 0 : avail - len;
                if (r < 0 || r == 1) continue;
                // Held notes only where the tune holds them, unless its ticks are the
                // device's own and the note sounds exactly so.
                if (ng && !exact && !n.runs_on && !last) continue;
                double sounding = ng ? len : len - gap_tab[k];
                double cost =
                    std::fabs(sounding - want) + (r > 0 ? 0.01 : 0) + (ng && !n.runs_on ? 0.75 : 0);
                if (cost < best_cost) {
                    best_cost = cost;
                    best_code = k;
                    best_ng = ng;
                    best_rest = r;
                }
            }
        out.push_back(
            {false, n.pitch, static_cast<std::uint8_t>(best_code | (best_ng ? NO_GAP : 0))});
        rests(out, best_rest);
        pos += dur_tab[best_code] + best_rest;
    }
    if (out.size() > static_cast<std::size_t>(MAX_ENTRIES)) out.resize(MAX_ENTRIES);
    return out;
}

long long length_of(const Entry& e) {
    return dur_tab[duration_code(e.dur)];
}

Starts score_starts(const Voices& voices) {
    Starts starts;
    for (int v = 0; v < VOICES; ++v) {
        long long pos = 0;
        for (const Entry& e : voices[v]) {
            starts[v].push_back(pos);
            pos += length_of(e);
        }
    }
    return starts;
}

} // namespace midi::importing
