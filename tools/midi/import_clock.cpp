/*
 * Decides how MIDI ticks become score time. choose_clock first tests whether the file already
 * counts in device ticks; if so device_clock keeps them, otherwise average_tempo gives one tempo
 * for the whole piece and the quarter is fitted to a whole number of score ticks. The resulting
 * Clock converts positions through at(), and the report lines tell the user what was chosen.
 */
#include "tools/midi/import_steps.h"
#include "tools/midi/midi_score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace midi::importing {

namespace {

struct AverageTempo {
    double usec = 500000; // a quarter, weighted by the length of each stretch
    int changes = 0;
};

// The tempo of each stretch of the notes' span, weighted by its length in ticks.
AverageTempo average_tempo(const File& f, const std::vector<Tempo>& tempos) {
    AverageTempo a;
    std::uint64_t first = UINT64_MAX, last = 0;
    for (const Note& n : f.notes) {
        first = std::min(first, n.start);
        last = std::max(last, n.end);
    }
    if (f.smpte || tempos.empty()) return a;
    // Without notes, first stays at UINT64_MAX and last at 0, so that case ends here as well and
    // takes the first tempo.
    if (last <= first) {
        a.usec = tempos.front().usec_per_quarter;
        return a;
    }
    double sum = 0, weight = 0;
    std::uint32_t current = 500000;
    std::uint64_t from = first;
    // Needs the tempos sorted by tick. Those up to the first note only set current; one strictly
    // inside the span closes a stretch. For notes from 0 to 960, a tempo of 500000 up to 480 and
    // 1000000 after it give 750000 and one change.
    for (const Tempo& t : tempos) {
        if (t.tick > from && t.tick < last) {
            sum += current * static_cast<double>(t.tick - from);
            weight += static_cast<double>(t.tick - from);
            from = t.tick;
            ++a.changes;
        }
        if (t.tick <= last) current = t.usec_per_quarter;
    }
    sum += current * static_cast<double>(last - from);
    weight += static_cast<double>(last - from);
    a.usec = sum / weight;
    return a;
}

Clock device_clock(const File& f, std::uint32_t per_tick, std::vector<std::string>& report) {
    Clock c;
    c.timing = Timing::device;
    c.per_tick = per_tick;
    // Both ends of each note in device ticks, then sorted and made distinct, because at() searches
    // them and counts each time once.
    for (const Note& n : f.notes) {
        c.times.push_back(n.start / per_tick);
        c.times.push_back(n.end / per_tick);
    }
    std::sort(c.times.begin(), c.times.end());
    c.times.erase(std::unique(c.times.begin(), c.times.end()), c.times.end());
    report.push_back("tempo: the file counts in device ticks (" +
                     fmt("%.4f", SCORE_TICK_USEC / 1000) +
                     " ms a tick); its notes keep their ticks");
    return c;
}

} // namespace

std::string fmt(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

double Clock::at(std::uint64_t tick) const {
    if (timing != Timing::device) return static_cast<double>(tick) * scale;
    tick /= per_tick;
    // The player's time line spends a tick on each distinct event time, so those before this tick
    // are taken off again: with times 1 and 12, tick 12 becomes 11.
    auto rank = std::lower_bound(times.begin(), times.end(), tick) - times.begin();
    return static_cast<double>(tick) - static_cast<double>(rank);
}

Clock choose_clock(const File& f, bool table, std::vector<std::string>& report) {
    double ticks_per_quarter = f.smpte ? f.division / 2.0 : f.division;
    std::vector<Tempo> tempos = f.tempos;
    // Stable, so that of several tempos on one tick the last in the file's order stays the one in
    // force.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    // A file in device ticks has a whole number of MIDI ticks to the device tick, at the
    // device's own tempo, and every note on one of them.
    std::uint32_t per_tick = 0;
    if (!f.smpte && !tempos.empty())
        per_tick = static_cast<std::uint32_t>(
            std::llround(SCORE_TICK_USEC * ticks_per_quarter / tempos.front().usec_per_quarter));
    bool device = per_tick >= 1 && std::all_of(tempos.begin(), tempos.end(), [&](const Tempo& t) {
                      return std::fabs(t.usec_per_quarter * per_tick / ticks_per_quarter -
                                       SCORE_TICK_USEC) < 0.01;
                  });
    // per_tick may be 0 here; device is then already false and the modulo is not reached.
    device = device && std::all_of(f.notes.begin(), f.notes.end(), [&](const Note& n) {
                 return n.start % per_tick == 0 && n.end % per_tick == 0;
             });
    if (device) return device_clock(f, per_tick, report);
    AverageTempo average = average_tempo(f, tempos);
    Clock c;
    c.file_bpm = 60e6 / average.usec;
    c.tempo_changes = average.changes;
    double exact = average.usec / SCORE_TICK_USEC; // device ticks a quarter
    // MIDI ticks to one device tick, rounded down: 480 a quarter over 32 gives 15.
    c.window = static_cast<std::uint64_t>(ticks_per_quarter / exact);
    if (table) {
        c.timing = Timing::table;
        static const int choices[] = {16, 24, 32, 48, 64};
        int best = 32;
        // The logarithm makes this the nearest by ratio, not by difference: 39.5 goes to 48 (a
        // factor of 1.22) rather than 32 (1.23).
        for (int b : choices)
            if (std::fabs(std::log(b / exact)) < std::fabs(std::log(best / exact))) best = b;
        c.quarter = best;
    } else {
        c.quarter = std::max(2.0, std::round(exact));
    }
    c.scale = c.quarter / ticks_per_quarter;
    return c;
}

// Meant for the kept and table timings: device_clock writes its own tempo line and does not set
// file_bpm. A file at 120 played at 117 shows -2.5%.
std::string tempo_line(const Clock& c, double played_bpm) {
    return "tempo: " + fmt("%.1f", c.file_bpm) + " quarters a minute in the file" +
           (c.tempo_changes
                ? " (averaged over " + std::to_string(c.tempo_changes) + " tempo changes)"
                : "") +
           (c.timing == Timing::kept ? ", kept: " + fmt("%.0f", c.quarter) + " ticks a quarter"
                                     : ", on the duration table (a quarter of " +
                                           fmt("%.0f", c.quarter) + " score ticks)") +
           ", played at " + fmt("%.1f", played_bpm) + " a minute (" +
           fmt("%+.1f", (played_bpm / c.file_bpm - 1) * 100) + "%)";
}

} // namespace midi::importing
