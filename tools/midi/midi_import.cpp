#include "tools/midi/midi_import.h"

#include "platform/device_protocol.h"
#include "tools/midi/import_steps.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_score.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>

namespace midi {

namespace {

using namespace importing;

constexpr int LOWEST_PITCH = platform::PITCH_LOWEST, HIGHEST_PITCH = platform::PITCH_HIGHEST;

int pitch_of(const Note& n, int shift) {
    return n.key - KEY_OF_PITCH_0 + shift;
}

bool outside(int p) {
    return p < LOWEST_PITCH || p > HIGHEST_PITCH;
}

// The whole piece moves by octaves into the device's range if it must: the shift that
// leaves the fewest notes outside.
int octave_shift(const std::vector<std::vector<Note>>& mono) {
    int lo = INT_MAX, hi = INT_MIN;
    for (const auto& m : mono)
        for (const Note& n : m) {
            lo = std::min(lo, pitch_of(n, 0));
            hi = std::max(hi, pitch_of(n, 0));
        }
    int shift = 0;
    // With no notes at all lo stays above hi and the shift is 0, as it is when both extremes
    // already fit.
    if (lo > hi || (!outside(lo) && !outside(hi))) return shift;
    std::size_t best_out = SIZE_MAX;
    // Smaller shifts are tried first and only a strictly better one replaces the best, so ties go
    // to the smallest move, and to down before up. With pitches from 40 to 67 and a top of 63, no
    // shift leaves 67 outside, while -12 gives 28 to 55 and wins.
    for (int k = 0; k <= 6; ++k)
        for (int s : {-12 * k, 12 * k}) {
            std::size_t out = 0;
            for (const auto& m : mono)
                for (const Note& n : m)
                    out += outside(pitch_of(n, s));
            if (out < best_out) {
                best_out = out;
                shift = s;
            }
        }
    return shift;
}

// A pitch still outside the range is folded into it octave by octave.
int folded_pitch(int p) {
    // Since the range is wider than an octave, a pitch lifted over the bottom cannot land above
    // the top: -70 becomes -58, and 70 becomes 58.
    while (p < LOWEST_PITCH)
        p += 12;
    while (p > HIGHEST_PITCH)
        p -= 12;
    return p;
}

// Tallies for the report. shift is in semitones with its sign, the others count notes or onsets.
struct Counts {
    int dropped = 0, shift = 0, folded = 0, moved = 0;
};

void report_counts(const Counts& c, const Clock& clock, bool silent,
                   std::vector<std::string>& report) {
    if (silent) report.push_back("no notes: the piece is silent");
    if (c.dropped)
        report.push_back(std::to_string(c.dropped) +
                         " overlapping notes left out (each line keeps its highest sounding note)");
    if (c.shift)
        report.push_back("transposed " + std::string(c.shift > 0 ? "up " : "down ") +
                         std::to_string(std::abs(c.shift) / 12) + " octave" +
                         (std::abs(c.shift) == 12 ? "" : "s") + " into the device's range");
    else
        report.push_back("transposition: none");
    if (c.folded)
        report.push_back(std::to_string(c.folded) +
                         " notes still outside pitches -64 to 63 moved by octaves into it");
    // What counts as moved depends on the timing, so the clock passed here must be the one the
    // piece was finally laid out with.
    if (c.moved && clock.timing == Timing::kept)
        report.push_back(std::to_string(c.moved) +
                         " onsets moved by a tick: the device cannot play groups in neighbouring "
                         "ticks");
    else if (c.moved)
        report.push_back(std::to_string(c.moved) +
                         " onsets moved by more than half a tick to fit the duration table");
}

// The lines made monophonic and put into the device's range.
struct Melodies {
    // The two run in parallel: pitches[i][k] is the device pitch of notes[i][k], while the note
    // itself keeps its source key.
    std::vector<std::vector<Note>> notes;
    std::vector<std::vector<int>> pitches;
};

Melodies melodies_of(const std::vector<Line>& lines, const Clock& clock, Counts& counts) {
    Melodies m;
    for (const Line& l : lines)
        m.notes.push_back(monophonic(l.notes, clock.window, counts.dropped));
    // One shift for all lines, so the intervals between the voices survive; that is why every line
    // must be monophonic before any pitch is worked out.
    counts.shift = octave_shift(m.notes);
    for (const auto& line : m.notes) {
        m.pitches.emplace_back();
        for (const Note& n : line) {
            int p = pitch_of(n, counts.shift);
            // Counted on the shifted pitch before folding, since afterwards no pitch is outside.
            counts.folded += outside(p);
            m.pitches.back().push_back(folded_pitch(p));
        }
    }
    return m;
}

// Each line quantized on the device's ticks or the duration table.
Voices quantized(const Melodies& m, const Clock& clock, Counts& counts) {
    Voices voices;
    for (std::size_t i = 0; i < m.notes.size(); ++i) {
        std::vector<Timed> timed;
        const auto& line = m.notes[i];
        for (std::size_t k = 0; k < line.size(); ++k) {
            // Compared in source ticks, before the clock converts them, so rounding cannot open or
            // close a gap between two notes. The last note of a line never runs on.
            bool runs_on = k + 1 < line.size() && line[k].end >= line[k + 1].start;
            timed.push_back(
                {clock.at(line[k].start), clock.at(line[k].end), m.pitches[i][k], runs_on});
        }
        // The line's index is the voice's index, so there must be no more lines than voices.
        voices[i] = quantize(timed, clock.timing == Timing::device, counts.moved);
    }
    return voices;
}

// Each line on its own playing ticks, tied where it must be: as it ends, and with rests
// to the bar line after its end (the bar then written as the same bar earlier is).
std::optional<std::string> kept(const Melodies& m, const Clock& clock, long long bar,
                                std::vector<Piece>& tries, Counts& counts) {
    Lines lines;
    for (std::size_t i = 0; i < m.notes.size(); ++i)
        for (std::size_t k = 0; k < m.notes[i].size(); ++k) {
            const Note& n = m.notes[i][k];
            // Playing ticks count from 1 here: a note at clock time 0 starts on tick 1.
            lines[i].push_back({1 + std::llround(clock.at(n.start)),
                                1 + std::llround(clock.at(n.end)), m.pitches[i][k]});
        }
    // Must run before tie_out, which works on the lines that have passed this check.
    if (auto why = on_the_grid(lines, counts.moved)) return why;
    long long last = 1;
    for (const auto& l : lines)
        if (!l.empty()) last = std::max(last, l.back().off);
    // 0 asks for each line as it ends; the other value is the first bar line at or after the last
    // note-off. With a bar of 96 and a last off at 150, (149 + 95) / 96 is 2, so the end is 1 +
    // 192 = 193. An off at 97 is already on a bar line and stays.
    for (long long end : {0LL, 1 + (last - 1 + bar - 1) / bar * bar}) {
        Piece piece;
        piece.bar = bar;
        if (auto why = tie_out(lines, end, piece.voices, piece.starts)) return why;
        tries.push_back(std::move(piece));
    }
    return std::nullopt;
}

// Bars of the first time signature (4/4 when there is none), in the clock's ticks.
long long bar_of(const File& f, const Clock& clock) {
    double quarter = clock.quarter;
    // A timecode file has no quarters, only ticks a second; half a second is taken as a quarter,
    // which is 120 quarters a minute. played_bpm makes the same assumption.
    if (clock.timing == Timing::device)
        quarter = (f.smpte ? f.division / 2.0 : f.division) / clock.per_tick;
    double beats = 4;
    // The metre in quarters: 6/8 is stored as 6 and 3, so 6 * 4 / 8 = 3.
    if (!f.metres.empty())
        beats = f.metres.front().numerator * 4.0 / (1 << f.metres.front().denominator_power);
    // Never below 1, because kept divides by the bar.
    return std::max(1LL, std::llround(quarter * beats));
}

// The playing tick of every note's onset, voice by voice, as the merger lays them out:
// every distinct event time costs a tick of its own.
std::array<std::vector<long long>, VOICES> played_onsets(const Voices& voices) {
    std::set<long long> times;
    std::array<std::vector<long long>, VOICES> onsets;
    for (int v = 0; v < VOICES; ++v) {
        long long at = 0;
        for (const Entry& e : voices[v]) {
            std::uint8_t k = duration_code(e.dur);
            if (!e.rest) {
                onsets[v].push_back(at);
                times.insert(at);
                // The note's end is an event too. It comes before the next entry by the gap of its
                // duration code, unless NO_GAP is set.
                times.insert(at + dur_tab[k] - ((e.dur & NO_GAP) ? 0 : gap_tab[k]));
            }
            at += dur_tab[k];
        }
    }
    // Each onset moves on by the number of distinct event times before it: with times 0, 10 and
    // 12, an onset at 12 is played at 14. The set spans all voices, so it must be complete before
    // the first onset is moved.
    for (auto& v : onsets)
        for (long long& t : v)
            t += std::distance(times.begin(), times.find(t));
    return onsets;
}

// The quarters a minute the voices play at: the slope of the least-squares line through
// each note's onset, in source quarters, against its playing tick.
double played_bpm(const File& f, const Melodies& m, const Voices& voices, const Clock& clock) {
    const double per_quarter = f.smpte ? f.division / 2.0 : f.division;
    const auto onsets = played_onsets(voices);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    // Pairs the i-th note of a line with the i-th onset of its voice, and stops at the shorter of
    // the two lists.
    for (std::size_t v = 0; v < m.notes.size(); ++v)
        for (std::size_t i = 0; i < m.notes[v].size() && i < onsets[v].size(); ++i) {
            double x = static_cast<double>(onsets[v][i]);
            double y = static_cast<double>(m.notes[v][i].start) / per_quarter;
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
    double d = n * sxx - sx * sx;
    // One note, or onsets all on the same tick, give no slope, so the file's own tempo stands in.
    if (n < 2 || d <= 0) return clock.file_bpm;
    double quarters_a_tick = (n * sxy - sx * sy) / d;
    return quarters_a_tick * 60e6 / SCORE_TICK_USEC;
}

// The piece on the source's own ticks where it fits the format so, otherwise (or when
// asked) on the duration table, cut at a bar line if it must be.
Layout lay_out_piece(const File& f, const Melodies& m, Clock& clock, Counts& counts,
                     std::vector<std::string>& report) {
    if (clock.timing == Timing::kept) {
        std::vector<Piece> tries;
        // Works on a copy, so that an attempt given up does not leave its moved onsets in the
        // counts of the second layout.
        Counts tried = counts;
        std::optional<std::string> why = kept(m, clock, bar_of(f, clock), tries, tried);
        Layout lay;
        lay.why = why.value_or("");
        for (const Piece& piece : tries) {
            Layout l = best_layout(piece);
            // Of the layouts that fit, the one with the fewest bytes is kept; on a tie the earlier
            // one stays.
            if (l.why.empty() &&
                (!lay.why.empty() || lay.music.empty() || l.music.size() < lay.music.size()))
                lay = l;
            else if (lay.music.empty() && !l.why.empty())
                lay.why = l.why;
        }
        if (!why && lay.why.empty()) {
            counts = tried;
            report.push_back(tempo_line(clock, 60e6 / (clock.quarter * SCORE_TICK_USEC)));
            return lay;
        }
        report.push_back("timing: the file's own time does not fit (" + lay.why +
                         "); laid out on the duration table instead");
        std::vector<std::string> unused;
        // Replaces the caller's clock as well, so that report_counts later speaks of the duration
        // table. The report lines of this second choice are thrown away.
        clock = choose_clock(f, true, unused);
    }
    Piece piece;
    piece.voices = quantized(m, clock, counts);
    piece.starts = score_starts(piece.voices);
    // Worked out only now, because bar_of depends on the clock, which may just have changed.
    piece.bar = bar_of(f, clock);
    if (clock.timing == Timing::table)
        report.push_back(tempo_line(clock, played_bpm(f, m, piece.voices, clock)));
    Layout lay = best_layout(piece);
    // Cutting the piece is the last resort, used only when best_layout gives a reason why the
    // whole does not fit.
    if (!lay.why.empty()) lay = fit_by_bisection(piece, lay.why, report);
    return lay;
}

// A note held across joins (as mus-midi writes them) as the entries it was laid out as:
// one note from each join to the next.
void split_at_joins(File& f) {
    if (f.joins.empty()) return;
    std::vector<Note> split;
    for (const Note& n : f.notes) {
        Note part = n;
        for (const Join& j : f.joins)
            if (j.track == n.track && part.start < j.tick && j.tick < part.end) {
                Note first = part;
                first.end = j.tick;
                split.push_back(first);
                part.start = j.tick;
            }
        split.push_back(part);
    }
    f.notes = std::move(split);
}

} // namespace

Import import_midi(const std::uint8_t* data, std::size_t size, const ImportOptions& opt) {
    Import r;
    File f;
    ReadError e;
    if (!read_file(data, size, f, e)) {
        r.bad_data = true;
        r.error_offset = e.offset;
        r.error = e.what;
        return r;
    }
    split_at_joins(f);
    std::vector<Line> lines;
    if (auto why = choose_lines(f, opt, lines, r.report)) {
        r.error = *why;
        return r;
    }
    Clock clock = choose_clock(f, opt.table, r.report);
    Counts counts;
    Melodies m = melodies_of(lines, clock, counts);
    for (std::size_t i = 0; i < lines.size(); ++i)
        r.report.push_back("voice " + std::to_string(i) + ": " + lines[i].name + ", " +
                           std::to_string(m.notes[i].size()) + " notes");
    Layout lay = lay_out_piece(f, m, clock, counts, r.report);
    report_counts(counts, clock, lines.empty(), r.report);
    r.report.push_back("layout: " + std::to_string(lay.phrases) + " phrases, " +
                       std::to_string(lay.loops) + " repeats, " + std::to_string(lay.music.size()) +
                       " bytes");
    r.music = lay.music;
    r.ok = true;
    return r;
}

} // namespace midi
