#include "tools/midi/midi_import.h"

#include "builder/arrange.h"
#include "builder/merge.h"
#include "builder/music_format.h"
#include "builder/phrase.h"
#include "builder/score.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_score.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace midi {

namespace {

constexpr std::size_t MAX_FILE = MAX_MUSIC_BYTES;
constexpr int MAX_ENTRIES = NOTES_SIZE / 2;
constexpr int MAX_PAIRS = 250; // pairs of one voice record; a Go to names pairs 1 to 255
constexpr int LOWEST_PITCH = -64, HIGHEST_PITCH = 63;
// A phrase note code holds pitches -13 to 24 above its voice's transposition.
constexpr int CODE_LOW = -13, CODE_HIGH = 24;
constexpr int PERCUSSION = 9;

std::string fmt(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

// ---------------------------------------------------------------- lines

struct Line {
    std::string name;
    std::vector<Note> notes;
};

std::string line_name(int track, int channel) {
    std::string s;
    if (track >= 0) s += "track " + std::to_string(track + 1);
    if (track >= 0 && channel >= 0) s += " ";
    if (channel >= 0) s += "channel " + std::to_string(channel + 1);
    return s;
}

std::optional<std::string> choose_lines(const File& f, const ImportOptions& opt,
                                        std::vector<Line>& lines,
                                        std::vector<std::string>& report) {
    if (!opt.tracks.empty() || !opt.channels.empty()) {
        if (opt.tracks.size() + opt.channels.size() > 4) return "at most four lines can be named";
        for (int t : opt.tracks) {
            if (t < 1 || t > f.tracks)
                return "there is no track " + std::to_string(t) + " (the file has " +
                       std::to_string(f.tracks) + ")";
            Line l{line_name(t - 1, -1), {}};
            for (const Note& n : f.notes)
                if (n.track == t - 1) l.notes.push_back(n);
            lines.push_back(std::move(l));
        }
        for (int c : opt.channels) {
            if (c < 1 || c > 16) return "channel " + std::to_string(c) + " is not from 1 to 16";
            Line l{line_name(-1, c - 1), {}};
            for (const Note& n : f.notes)
                if (n.channel == c - 1) l.notes.push_back(n);
            std::stable_sort(l.notes.begin(), l.notes.end(),
                             [](const Note& a, const Note& b) { return a.start < b.start; });
            lines.push_back(std::move(l));
        }
        return std::nullopt;
    }
    std::map<std::pair<int, int>, Line> all;
    for (const Note& n : f.notes) {
        auto& l = all[{n.track, n.channel}];
        if (l.name.empty()) l.name = line_name(n.track, n.channel);
        l.notes.push_back(n);
    }
    bool melodic = std::any_of(all.begin(), all.end(),
                               [](const auto& kv) { return kv.first.second != PERCUSSION; });
    std::vector<std::pair<std::pair<int, int>, Line*>> pool;
    for (auto& [key, l] : all)
        if (!melodic || key.second != PERCUSSION) pool.emplace_back(key, &l);
    std::stable_sort(pool.begin(), pool.end(), [](const auto& a, const auto& b) {
        return a.second->notes.size() > b.second->notes.size();
    });
    std::vector<std::pair<std::pair<int, int>, Line*>> kept(
        pool.begin(),
        pool.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, pool.size())));
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, l] : kept)
        lines.push_back(*l);
    for (const auto& line : all) {
        const auto& key = line.first;
        bool taken =
            std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == key; });
        if (!taken)
            report.push_back("left out: " + line.second.name + " (" +
                             std::to_string(line.second.notes.size()) + " notes)" +
                             (key.second == PERCUSSION && melodic ? ", percussion" : ""));
    }
    return std::nullopt;
}

// Where notes of one line overlap, the highest sounding note is kept: a higher note cuts
// the one sounding when it starts, and a note that starts below or at the pitch of the
// sounding one is left out.
std::vector<Note> monophonic(std::vector<Note> notes, int& dropped) {
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        return a.start != b.start ? a.start < b.start : a.key > b.key;
    });
    std::vector<Note> out;
    for (const Note& n : notes) {
        if (!out.empty() && out.back().end > n.start) {
            if (n.key > out.back().key && out.back().start < n.start) {
                out.back().end = n.start;
                out.push_back(n);
            } else {
                ++dropped;
            }
        } else {
            out.push_back(n);
        }
    }
    return out;
}

// ---------------------------------------------------------------- time

// Score time of a MIDI tick: either the file is in device ticks (one MIDI tick to the
// score tick, as mus-midi writes it), and every distinct event time before a tick took
// one tick of its own on the device; or its beat is put on the duration table.
struct Clock {
    bool device = false;
    double scale = 1;                 // score ticks per MIDI tick, when not device
    std::vector<std::uint64_t> times; // distinct event ticks of the file, when device

    double at(std::uint64_t tick) const {
        if (!device) return static_cast<double>(tick) * scale;
        auto rank = std::lower_bound(times.begin(), times.end(), tick) - times.begin();
        return static_cast<double>(tick) - static_cast<double>(rank);
    }
};

Clock choose_clock(const File& f, std::vector<std::string>& report) {
    Clock c;
    std::uint64_t first = UINT64_MAX, last = 0;
    for (const Note& n : f.notes) {
        first = std::min(first, n.start);
        last = std::max(last, n.end);
    }
    double ticks_per_quarter = f.smpte ? f.division / 2.0 : f.division;
    // The tempo of each stretch of the notes' span, weighted by its length in ticks.
    std::vector<Tempo> tempos = f.tempos;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    double usec = 500000;
    bool device = !f.smpte;
    int changes = 0;
    if (!f.smpte && !tempos.empty() && last > first) {
        double sum = 0, weight = 0;
        std::uint32_t current = 500000;
        std::uint64_t from = first;
        for (const Tempo& t : tempos) {
            if (t.tick > from && t.tick < last) {
                sum += current * static_cast<double>(t.tick - from);
                weight += static_cast<double>(t.tick - from);
                from = t.tick;
                ++changes;
            }
            if (t.tick <= last) current = t.usec_per_quarter;
        }
        sum += current * static_cast<double>(last - from);
        weight += static_cast<double>(last - from);
        usec = sum / weight;
    } else if (!f.smpte && !tempos.empty()) {
        usec = tempos.front().usec_per_quarter;
    }
    device =
        device && !tempos.empty() && std::all_of(tempos.begin(), tempos.end(), [&](const Tempo& t) {
            return std::fabs(t.usec_per_quarter / ticks_per_quarter - SCORE_TICK_USEC) < 0.01;
        });
    if (device) {
        c.device = true;
        for (const Note& n : f.notes) {
            c.times.push_back(n.start);
            c.times.push_back(n.end);
        }
        std::sort(c.times.begin(), c.times.end());
        c.times.erase(std::unique(c.times.begin(), c.times.end()), c.times.end());
        report.push_back("tempo: the file counts in device ticks (" +
                         fmt("%.4f", SCORE_TICK_USEC / 1000) +
                         " ms a tick); its notes keep their ticks");
        return c;
    }
    double exact = usec / SCORE_TICK_USEC; // score ticks a quarter at the file's tempo
    static const int choices[] = {16, 24, 32, 48, 64};
    int best = 32;
    for (int b : choices)
        if (std::fabs(std::log(b / exact)) < std::fabs(std::log(best / exact))) best = b;
    c.scale = best / ticks_per_quarter;
    double from_bpm = 60e6 / usec, to_bpm = 60e6 / (best * SCORE_TICK_USEC);
    report.push_back(
        "tempo: " + fmt("%.1f", from_bpm) + " quarters a minute in the file" +
        (changes ? " (averaged over " + std::to_string(changes) + " tempo changes)" : "") +
        ", played at " + std::to_string(best) + " ticks a quarter = " + fmt("%.1f", to_bpm) +
        " a minute (" + fmt("%+.1f", (to_bpm / from_bpm - 1) * 100) + "%)");
    return c;
}

// ---------------------------------------------------------------- quantizing

struct Entry {
    bool rest;
    int pitch;
    std::uint8_t dur;
    bool operator==(const Entry&) const = default;
};

struct Timed {
    double start, end;
    int pitch;
    bool runs_on; // the source note lasts until the next one starts
};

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

// ---------------------------------------------------------------- layout

using Voices = std::array<std::vector<Entry>, VOICES>;

// The shift that makes entries [a, a+n) equal to [b, b+n): same durations, rests in the
// same places, pitches a constant distance apart.
std::optional<int> shift_between(const std::vector<Entry>& v, std::size_t a, std::size_t b,
                                 std::size_t n) {
    std::optional<int> d;
    for (std::size_t i = 0; i < n; ++i) {
        const Entry &x = v[a + i], &y = v[b + i];
        if (x.rest != y.rest || x.dur != y.dur) return std::nullopt;
        if (x.rest) continue;
        if (!d)
            d = y.pitch - x.pitch;
        else if (*d != y.pitch - x.pitch)
            return std::nullopt;
    }
    return d.value_or(0);
}

struct Unit {
    std::size_t first, count; // entries of one bar
};

// A stretch of units played `times` times, each time `step` semitones higher.
struct Item {
    std::size_t unit, units;
    int times, step;
};

std::vector<Unit> units_of(const std::vector<Entry>& v, long long bar) {
    std::vector<Unit> u;
    long long pos = 0, current = -1;
    for (std::size_t i = 0; i < v.size(); ++i) {
        long long b = pos / bar;
        if (b != current) u.push_back({i, 0});
        current = b;
        ++u.back().count;
        pos += length_of(v[i]);
    }
    return u;
}

std::optional<int> block_shift(const std::vector<Entry>& v, const std::vector<Unit>& u,
                               std::size_t i, std::size_t j, std::size_t n) {
    std::size_t len_i = u[i + n - 1].first + u[i + n - 1].count - u[i].first;
    std::size_t len_j = u[j + n - 1].first + u[j + n - 1].count - u[j].first;
    if (len_i != len_j) return std::nullopt;
    return shift_between(v, u[i].first, u[j].first, len_i);
}

// Repeats found voice by voice: at each bar, the stretch of up to 32 bars whose back to
// back repetitions (exact, or each a fixed step higher or lower) save the most bars, when
// they save at least `min_saved`; min_saved 0 writes every voice out plainly.
std::vector<Item> find_items(const std::vector<Entry>& v, const std::vector<Unit>& u,
                             int min_saved) {
    std::vector<Item> items;
    std::size_t i = 0;
    auto plain = [&](std::size_t at) {
        if (!items.empty() && items.back().times == 1 &&
            items.back().unit + items.back().units == at)
            ++items.back().units;
        else
            items.push_back({at, 1, 1, 0});
    };
    while (i < u.size()) {
        std::size_t best_l = 0;
        int best_c = 1, best_d = 0;
        std::size_t best_saved = 0;
        if (min_saved > 0)
            for (std::size_t l = 1; l <= 32 && i + 2 * l <= u.size(); ++l) {
                auto d = block_shift(v, u, i, i + l, l);
                if (!d || std::abs(*d) > 24) continue;
                int c = 2;
                while (i + (c + 1) * l <= u.size() && c < 255) {
                    auto e = block_shift(v, u, i, i + c * l, l);
                    if (!e || *e != c * *d) break;
                    ++c;
                }
                std::size_t saved = l * (c - 1);
                if (saved > best_saved) {
                    best_saved = saved;
                    best_l = l;
                    best_c = c;
                    best_d = *d;
                }
            }
        if (best_saved >= static_cast<std::size_t>(std::max(min_saved, 1))) {
            items.push_back({i, best_l, best_c, best_d});
            i += best_l * best_c;
        } else {
            plain(i);
            ++i;
        }
    }
    return items;
}

struct Layout {
    std::vector<std::uint8_t> music;
    std::string why; // empty when it fits
    int phrases = 0, loops = 0;
};

std::uint8_t note_code(int rel) {
    static const int degree[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    static const int sharp[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    int u = rel + 12;
    if (u < 0) return 2; // the flat of the lowest step
    int o = u / 12, s = u % 12;
    return static_cast<std::uint8_t>(4 * (7 * o + degree[s]) + sharp[s]);
}

void transpose(std::vector<std::uint8_t>& cmds, int delta) {
    while (delta != 0) {
        int step = std::clamp(delta, -127, 127);
        cmds.push_back(TRANSPOSE);
        cmds.push_back(static_cast<std::uint8_t>(step < 0 ? TRANSPOSE_DOWN | -step : step));
        delta -= step;
    }
}

Layout lay_out(const Voices& voices, long long bar, int min_saved) {
    Layout lay;
    std::map<std::vector<int>, int> phrase_ids;
    std::vector<std::vector<std::uint8_t>> phrase_bodies;
    std::array<std::vector<std::uint8_t>, VOICES> cmds;

    // A phrase for entries [a, b) of a voice, whose pitches lie within the code range;
    // returns its number and the transposition it is played at (nullopt: rests only).
    auto phrase_for = [&](const std::vector<Entry>& v, std::size_t a, std::size_t b) {
        int lo = INT32_MAX, hi = INT32_MIN;
        for (std::size_t i = a; i < b; ++i)
            if (!v[i].rest) {
                lo = std::min(lo, v[i].pitch);
                hi = std::max(hi, v[i].pitch);
            }
        std::optional<int> t;
        if (lo <= hi) t = hi - lo <= 36 ? lo + 12 : lo - CODE_LOW;
        std::vector<int> key;
        for (std::size_t i = a; i < b; ++i) {
            key.push_back(v[i].rest ? REST_CODE : note_code(v[i].pitch - *t));
            key.push_back(v[i].dur);
        }
        auto [it, fresh] = phrase_ids.emplace(key, static_cast<int>(phrase_bodies.size()));
        if (fresh) phrase_bodies.emplace_back(key.begin(), key.end());
        return std::make_pair(it->second, t);
    };
    // Splits entries [a, b) where the pitch range would outgrow one phrase.
    auto pieces = [&](const std::vector<Entry>& v, std::size_t a, std::size_t b) {
        std::vector<std::pair<int, std::optional<int>>> out;
        std::size_t from = a;
        int lo = INT32_MAX, hi = INT32_MIN;
        for (std::size_t i = a; i < b; ++i) {
            if (v[i].rest) continue;
            int nlo = std::min(lo, v[i].pitch), nhi = std::max(hi, v[i].pitch);
            if (nhi - nlo > CODE_HIGH - CODE_LOW) {
                out.push_back(phrase_for(v, from, i));
                from = i;
                nlo = nhi = v[i].pitch;
            }
            lo = nlo;
            hi = nhi;
        }
        if (from < b) out.push_back(phrase_for(v, from, b));
        return out;
    };

    for (int vi = 0; vi < VOICES; ++vi) {
        const auto& v = voices[vi];
        auto& c = cmds[vi];
        std::vector<Unit> u = units_of(v, bar);
        int cur = 0;
        for (const Item& it : find_items(v, u, min_saved)) {
            std::size_t a = u[it.unit].first;
            const Unit& last_unit = u[it.unit + it.units - 1];
            auto ps = pieces(v, a, last_unit.first + last_unit.count);
            // Rests take any transposition: they keep the one before them.
            std::vector<int> ts;
            std::optional<int> first_t;
            for (auto& p : ps)
                if (p.second && !first_t) first_t = p.second;
            int t_prev = first_t.value_or(cur);
            for (auto& p : ps) {
                ts.push_back(p.second.value_or(t_prev));
                t_prev = ts.back();
            }
            if (it.times == 1) {
                for (std::size_t k = 0; k < ps.size(); ++k) {
                    if (ps[k].second) {
                        transpose(c, ts[k] - cur);
                        cur = ts[k];
                    }
                    c.push_back(PLAY_PHRASE);
                    c.push_back(static_cast<std::uint8_t>(ps[k].first));
                }
                continue;
            }
            ++lay.loops;
            transpose(c, ts[0] - cur);
            c.push_back(COUNT);
            c.push_back(static_cast<std::uint8_t>(it.times - 1));
            std::size_t label = c.size() / 2 + 1;
            int here = ts[0];
            for (std::size_t k = 0; k < ps.size(); ++k) {
                transpose(c, ts[k] - here);
                here = ts[k];
                c.push_back(PLAY_PHRASE);
                c.push_back(static_cast<std::uint8_t>(ps[k].first));
            }
            transpose(c, ts[0] + it.step - here);
            c.push_back(GO_TO);
            c.push_back(static_cast<std::uint8_t>(label > 255 ? 0 : label));
            cur = ts[0] + it.times * it.step;
        }
        if (c.size() / 2 > MAX_PAIRS) {
            lay.why = "voice " + std::to_string(vi) + " needs " + std::to_string(c.size() / 2) +
                      " arrangement pairs, at most " + std::to_string(MAX_PAIRS) + " are kept";
            return lay;
        }
    }
    lay.phrases = static_cast<int>(phrase_bodies.size());
    if (lay.phrases > PHRASES) {
        lay.why = std::to_string(lay.phrases) + " phrases are needed, a file holds " +
                  std::to_string(PHRASES);
        return lay;
    }
    auto& m = lay.music;
    for (int p = 0; p < lay.phrases; ++p) {
        m.insert(m.end(), {RECORD_MARK, static_cast<std::uint8_t>(PHRASE_TYPE + 2 * p)});
        m.insert(m.end(), phrase_bodies[p].begin(), phrase_bodies[p].end());
        m.push_back(END_MARK);
    }
    for (int v = 0; v < VOICES; ++v) {
        m.insert(m.end(), {RECORD_MARK, static_cast<std::uint8_t>(VOICE_TYPE + 2 * v)});
        m.insert(m.end(), cmds[v].begin(), cmds[v].end());
        m.push_back(END_MARK);
    }
    m.push_back(END_MARK);
    if (m.size() > MAX_FILE)
        lay.why = "the file would be " + std::to_string(m.size()) + " bytes, at most " +
                  std::to_string(MAX_FILE) + " are read";
    return lay;
}

// Whether the player builds exactly these voices from the file, without a word.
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
    for (int v = 0; v < VOICES; ++v) {
        std::size_t n = static_cast<std::size_t>(voice_last[v] + 1 - voice_start[v]) / 2;
        if (n != voices[v].size())
            return "internal: voice " + std::to_string(v) + " expands wrongly";
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& e = voices[v][i];
            std::uint8_t p = e.rest ? REST : static_cast<std::uint8_t>(e.pitch);
            if (notes[voice_start[v] + 2 * i] != p || notes[voice_start[v] + 2 * i + 1] != e.dur)
                return "internal: voice " + std::to_string(v) + " expands wrongly";
        }
    }
    return "";
}

Layout best_layout(const Voices& voices, long long bar) {
    Layout best;
    best.why = "nothing tried";
    for (int min_saved : {0, 1, 2, 4, 8}) {
        Layout l = lay_out(voices, bar, min_saved);
        if (l.why.empty()) l.why = check_build(l, voices);
        if (l.why.empty()) {
            if (!best.why.empty() || l.music.size() < best.music.size()) best = l;
        } else if (!best.why.empty() && min_saved == 0) {
            best.why = l.why;
        }
    }
    return best;
}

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

    // Pitches: key 60 is pitch 0; the whole piece moves by octaves into the device's
    // range if it must, and notes still outside are folded into it octave by octave.
    std::vector<std::vector<Note>> mono(lines.size());
    int dropped = 0;
    int lo = INT32_MAX, hi = INT32_MIN;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        mono[i] = monophonic(lines[i].notes, dropped);
        for (const Note& n : mono[i]) {
            lo = std::min(lo, n.key - KEY_OF_PITCH_0);
            hi = std::max(hi, n.key - KEY_OF_PITCH_0);
        }
    }
    int shift = 0;
    if (lo <= hi && (lo < LOWEST_PITCH || hi > HIGHEST_PITCH)) {
        std::size_t best_out = SIZE_MAX;
        for (int k = 0; k <= 6; ++k)
            for (int s : {-12 * k, 12 * k}) {
                std::size_t out = 0;
                for (const auto& m : mono)
                    for (const Note& n : m) {
                        int p = n.key - KEY_OF_PITCH_0 + s;
                        out += p < LOWEST_PITCH || p > HIGHEST_PITCH;
                    }
                if (out < best_out) {
                    best_out = out;
                    shift = s;
                }
            }
    }
    int folded = 0;
    Voices voices;
    int moved = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<Timed> timed;
        for (std::size_t k = 0; k < mono[i].size(); ++k) {
            const Note& n = mono[i][k];
            int p = n.key - KEY_OF_PITCH_0 + shift;
            if (p < LOWEST_PITCH || p > HIGHEST_PITCH) ++folded;
            while (p < LOWEST_PITCH)
                p += 12;
            while (p > HIGHEST_PITCH)
                p -= 12;
            bool runs_on = k + 1 < mono[i].size() && n.end >= mono[i][k + 1].start;
            timed.push_back({clock.at(n.start), clock.at(n.end), p, runs_on});
        }
        voices[i] = quantize(timed, clock.device, moved);
        r.report.push_back("voice " + std::to_string(i) + ": " + lines[i].name + ", " +
                           std::to_string(mono[i].size()) + " notes");
    }
    if (lines.empty()) r.report.push_back("no notes: the piece is silent");
    if (dropped)
        r.report.push_back(
            std::to_string(dropped) +
            " overlapping notes left out (each line keeps its highest sounding note)");
    if (shift)
        r.report.push_back("transposed " + std::string(shift > 0 ? "up " : "down ") +
                           std::to_string(std::abs(shift) / 12) + " octave" +
                           (std::abs(shift) == 12 ? "" : "s") + " into the device's range");
    else
        r.report.push_back("transposition: none");
    if (folded)
        r.report.push_back(std::to_string(folded) +
                           " notes still outside pitches -64 to 63 moved by octaves into it");
    if (moved)
        r.report.push_back(std::to_string(moved) +
                           " onsets moved by more than half a tick to fit the duration table");

    // Bars of the first time signature (4/4 when there is none), in score ticks.
    double quarter = clock.device ? (f.smpte ? f.division / 2.0 : f.division) : 0;
    if (!clock.device) quarter = (f.smpte ? f.division / 2.0 : f.division) * clock.scale;
    double beats = 4;
    if (!f.metres.empty())
        beats = f.metres.front().numerator * 4.0 / (1 << f.metres.front().denominator_power);
    long long bar = std::max(1LL, std::llround(quarter * beats));

    long long total = 0;
    for (const auto& v : voices) {
        long long len = 0;
        for (const Entry& x : v)
            len += length_of(x);
        total = std::max(total, len);
    }
    long long bars = (total + bar - 1) / bar;
    Layout lay = best_layout(voices, bar);
    if (!lay.why.empty()) {
        std::string why = lay.why;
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
        lay = fits;
        r.report.push_back("cut at the bar line after bar " + std::to_string(good) + " of " +
                           std::to_string(bars) + ": " + why);
    }
    r.report.push_back("layout: " + std::to_string(lay.phrases) + " phrases, " +
                       std::to_string(lay.loops) + " repeats, " + std::to_string(lay.music.size()) +
                       " bytes");
    r.music = lay.music;
    r.ok = true;
    return r;
}

} // namespace midi
