#include "tools/midi/midi_import.h"

#include "tools/midi/import_steps.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_score.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace midi {

namespace {

using namespace importing;

constexpr int LOWEST_PITCH = -64, HIGHEST_PITCH = 63;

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
    if (lo > hi || (!outside(lo) && !outside(hi))) return shift;
    std::size_t best_out = SIZE_MAX;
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
    while (p < LOWEST_PITCH)
        p += 12;
    while (p > HIGHEST_PITCH)
        p -= 12;
    return p;
}

struct Counts {
    int dropped = 0, shift = 0, folded = 0, moved = 0;
};

void report_counts(const Counts& c, bool silent, std::vector<std::string>& report) {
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
    if (c.moved)
        report.push_back(std::to_string(c.moved) +
                         " onsets moved by more than half a tick to fit the duration table");
}

// Each line made monophonic, put into the device's range and quantized on the clock.
Voices voices_of(const std::vector<Line>& lines, const Clock& clock, Counts& counts,
                 std::vector<std::string>& report) {
    std::vector<std::vector<Note>> mono(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        mono[i] = monophonic(lines[i].notes, counts.dropped);
    counts.shift = octave_shift(mono);
    Voices voices;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<Timed> timed;
        for (std::size_t k = 0; k < mono[i].size(); ++k) {
            const Note& n = mono[i][k];
            int p = pitch_of(n, counts.shift);
            if (outside(p)) ++counts.folded;
            bool runs_on = k + 1 < mono[i].size() && n.end >= mono[i][k + 1].start;
            timed.push_back({clock.at(n.start), clock.at(n.end), folded_pitch(p), runs_on});
        }
        voices[i] = quantize(timed, clock.device, counts.moved);
        report.push_back("voice " + std::to_string(i) + ": " + lines[i].name + ", " +
                         std::to_string(mono[i].size()) + " notes");
    }
    return voices;
}

// Bars of the first time signature (4/4 when there is none), in score ticks.
long long bar_of(const File& f, const Clock& clock) {
    double quarter = f.smpte ? f.division / 2.0 : f.division;
    quarter = clock.device ? quarter / clock.per_tick : quarter * clock.scale;
    double beats = 4;
    if (!f.metres.empty())
        beats = f.metres.front().numerator * 4.0 / (1 << f.metres.front().denominator_power);
    return std::max(1LL, std::llround(quarter * beats));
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
    std::vector<Line> lines;
    if (auto why = choose_lines(f, opt, lines, r.report)) {
        r.error = *why;
        return r;
    }
    Clock clock = choose_clock(f, r.report);
    Counts counts;
    Voices voices = voices_of(lines, clock, counts, r.report);
    report_counts(counts, lines.empty(), r.report);
    long long bar = bar_of(f, clock);
    Layout lay = best_layout(voices, bar);
    if (!lay.why.empty()) lay = fit_by_bisection(voices, bar, lay.why, r.report);
    r.report.push_back("layout: " + std::to_string(lay.phrases) + " phrases, " +
                       std::to_string(lay.loops) + " repeats, " + std::to_string(lay.music.size()) +
                       " bytes");
    r.music = lay.music;
    r.ok = true;
    return r;
}

} // namespace midi
