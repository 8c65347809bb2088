/*
 * Proves a laid-out piece by building it and comparing the resulting events with those worked out
 * directly from the voices. best_layout asks lay_out for several layouts, passes each through
 * check_build and keeps the smallest that plays right. An empty reason, in Layout::why or from
 * check_build, means success throughout.
 */
#include "tools/midi/import_steps.h"

#include "builder/score.h"
#include "tools/midi/midi_score.h"

#include <algorithm>
#include <set>

namespace midi::importing {

namespace {

// What the voices must play: each note's onset and note-off on the merger's time line,
// every distinct time of the four voices costing a tick of its own.
std::vector<VoiceEvent> expected_events(const Voices& voices) {
    struct At {
        long long time;
        int voice;
        bool on;
        int pitch;
    };
    std::vector<At> ats;
    std::set<long long> times;
    for (int v = 0; v < VOICES; ++v) {
        long long at = 0;
        for (const Entry& e : voices[v]) {
            std::uint8_t k = duration_code(e.dur);
            if (!e.rest) {
                // A note sounds for its duration less the gap, unless NO_GAP holds it to the end
                // of its entry. Rests add no times and only move the position on.
                long long off = at + dur_tab[k] - ((e.dur & NO_GAP) ? 0 : gap_tab[k]);
                ats.push_back({at, v, true, e.pitch});
                ats.push_back({off, v, false, e.pitch});
                times.insert(at);
                times.insert(off);
            }
            at += dur_tab[k];
        }
    }
    const std::vector<long long> sorted(times.begin(), times.end());
    std::vector<VoiceEvent> out;
    for (const At& a : ats) {
        // The rank, counted from 1, adds a tick for each distinct time up to and including this
        // one: times 0 and 10 become ticks 1 and 12.
        auto rank = std::lower_bound(sorted.begin(), sorted.end(), a.time) - sorted.begin() + 1;
        out.push_back({static_cast<std::uint32_t>(a.time + rank),
                       static_cast<std::uint8_t>(a.voice), a.on,
                       static_cast<std::int8_t>(a.pitch)});
    }
    return out;
}

// Compares length and order as well, so expected_events must list events as build_piece does:
// voice by voice, each onset before its note-off.
bool same_events(const std::vector<VoiceEvent>& a, const std::vector<VoiceEvent>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.tick == y.tick && x.voice == y.voice && x.on == y.on && x.pitch == y.pitch;
    });
}

} // namespace

std::string check_build(const Layout& lay, const Voices& voices) {
    Build b = build_piece(lay.music);
    if (b.rc != 0 || !b.messages.empty()) {
        std::string m = b.messages;
        while (!m.empty() && m.back() == '\n')
            m.pop_back();
        for (auto& ch : m)
            if (ch == '\n') ch = ' ';
        if (m.find("Too many notes") != std::string::npos)
            return "more than " + std::to_string(MAX_ENTRIES) + " notes and rests";
        if (m.find("Score too long") != std::string::npos)
            return "the score table would pass its " + std::to_string(SCORE_SIZE) + " bytes";
        return "the player says: " + m;
    }
    if (!same_events(b.events, expected_events(voices)))
        return "internal: the voices do not play as laid out";
    return "";
}

Layout best_layout(const Piece& piece) {
    Layout best;
    best.why = "nothing tried";
    for (int min_saved : {0, 1, 2, 4, 8}) {
        Layout l = lay_out(piece, min_saved);
        if (l.why.empty()) l.why = check_build(l, piece.voices);
        if (l.why.empty()) {
            // A non-empty best.why means that nothing has fitted yet. Sizes of 900, 880 and 880
            // keep the second layout, as a tie does not replace it.
            if (!best.why.empty() || l.music.size() < best.music.size()) best = l;
        } else if (!best.why.empty() && min_saved == 0) {
            // When nothing fits, the reason handed back is the one from min_saved 0.
            best.why = l.why;
        }
    }
    return best;
}

} // namespace midi::importing
