#include "tools/midi/import_steps.h"

#include <algorithm>
#include <climits>
#include <set>

namespace midi::importing {

namespace {

constexpr int MAX_ROUNDS = 32;
// The steps all rounds of one piece may take, so that no file makes the search run away
// (a four-voice tune of a few minutes takes a few million); past it, the duration table.
constexpr long long MAX_STEPS = 50'000'000;
// The joint search's steps cost far more (each keeps a beam of states): a tune whose ties
// settle that way takes well under this, and a hostile file ends in a fraction of a
// second (a few seconds under the sanitizers) instead of many.
constexpr long long MAX_JOINT_STEPS = 1'000'000;
// A held note longer than this many ticks is not tied out (an hour's note in a hostile
// file); the piece is then laid out on the duration table.
constexpr long long LONGEST_NOTE = 30000;
constexpr int NONE = -1;

// The code of an entry of `length` ticks that sounds all of it, or NONE.
int held_code(long long length) {
    static const auto codes = [] {
        std::array<int, 256> c;
        c.fill(NONE);
        for (int k = 0; k < DURATION_CODES; ++k)
            c[dur_tab[k]] = k;
        return c;
    }();
    return length >= 0 && length < 256 ? codes[static_cast<std::size_t>(length)] : NONE;
}

// The code of an entry that sounds `length` ticks and then leaves a gap, where the
// silence before the voice's next onset is `silence` ticks (-1: none follows), or NONE.
int gapped_code(long long length, long long silence) {
    for (int k = 0; k < DURATION_CODES; ++k) {
        long long rest = silence - gap_tab[k];
        if (dur_tab[k] - gap_tab[k] == length && (silence < 0 || rest == 0 || rest >= 2)) return k;
    }
    return NONE;
}

// The groups of the score at their playing ticks, and the score time of each.
class Grid {
  public:
    explicit Grid(const std::set<long long>& ticks) : ticks_(ticks.begin(), ticks.end()) {
        for (std::size_t i = 0; i < ticks_.size(); ++i)
            score_.push_back(ticks_[i] - static_cast<long long>(i) - 1);
    }
    // Score time at playing tick t: a group there, or the silence of a voice there.
    long long score(long long t) const {
        return t - 1 - (std::lower_bound(ticks_.begin(), ticks_.end(), t) - ticks_.begin());
    }
    // The playing tick, counted from 0, at which score time m begins.
    long long playing(long long m) const {
        return m + (std::lower_bound(score_.begin(), score_.end(), m) - score_.begin());
    }
    // Which ticks of [from, to] hold a group, one a tick.
    std::vector<char> marks(long long from, long long to) const {
        std::vector<char> m(static_cast<std::size_t>(to - from + 1), 0);
        for (auto i = std::lower_bound(ticks_.begin(), ticks_.end(), from);
             i != ticks_.end() && *i <= to; ++i)
            m[static_cast<std::size_t>(*i - from)] = 1;
        return m;
    }

  private:
    std::vector<long long> ticks_, score_;
};

struct Step {
    int cost = INT_MAX; // new groups * 1000 + entries
    long long from = 0;
    int code = NONE;
};

// One note from its onset tick to its note-off tick as entries: each boundary between
// them is a group, one that stands anyway or a new one (which costs a tick); the last
// entry sounds to the note-off and may leave a gap. `silence` is the score time from the
// note-off to the voice's next onset (-1: none). The ties' ticks go to `ties`.
bool tie_note(const Held& n, long long silence, const Grid& grid, std::vector<Entry>& out,
              long long& gap, std::vector<long long>& ties, long long& steps) {
    if (n.off - n.on > LONGEST_NOTE) return false;
    // stands[t - n.on + 1]: a group at tick t, from the tick before the onset to the one
    // after the note-off; a new group may stand only where none stands beside it.
    const std::vector<char> stands = grid.marks(n.on - 1, n.off + 1);
    auto at = [&](long long t) { return stands[static_cast<std::size_t>(t - n.on + 1)] != 0; };
    std::vector<Step> best(static_cast<std::size_t>(n.off - n.on + 1));
    best[0].cost = 0;
    Step final;
    for (long long x = n.on; x < n.off; ++x) {
        const Step& here = best[static_cast<std::size_t>(x - n.on)];
        if (here.cost == INT_MAX) continue;
        long long groups = 0; // in (x, y]
        for (long long y = x + 1; y <= n.off; ++y) {
            if (--steps < 0) return false;
            bool here_stands = at(y);
            groups += here_stands;
            long long length = (y - x) - groups - (here_stands ? 0 : 1);
            if (length > dur_tab[DURATION_CODES - 1]) break;
            if (y == n.off) {
                // Held to the end, rests after it; or sounding to the end, then a gap.
                int held = silence == 1 ? NONE : held_code(length);
                int gapped = silence == 0 ? NONE : gapped_code(length, silence);
                int code = held != NONE ? (held | NO_GAP) : gapped;
                if (code != NONE && here.cost + 1 < final.cost) final = {here.cost + 1, x, code};
            } else if ((here_stands || (!at(y - 1) && !at(y + 1))) && held_code(length) != NONE) {
                Step& there = best[static_cast<std::size_t>(y - n.on)];
                int cost = here.cost + 1 + (here_stands ? 0 : 1000);
                if (cost < there.cost) there = {cost, x, held_code(length) | NO_GAP};
            }
        }
    }
    if (final.code == NONE) return false;
    std::vector<int> codes = {final.code};
    for (long long y = final.from; y != n.on; y = best[static_cast<std::size_t>(y - n.on)].from) {
        codes.push_back(best[static_cast<std::size_t>(y - n.on)].code);
        ties.push_back(y);
    }
    for (auto k = codes.rbegin(); k != codes.rend(); ++k)
        out.push_back({false, n.pitch, static_cast<std::uint8_t>(*k)});
    gap = (final.code & NO_GAP) ? 0 : gap_tab[final.code];
    return true;
}

// One voice on the grid, with rests to playing tick `end` after its last note (0: none);
// why not, when a note or a rest cannot be written so.
// `write` puts one note's entries (given the silence after it) into `out`, the gap it
// leaves into `gap` and its ties' ticks into `ties`; false when it cannot.
template <class Write>
std::optional<std::string> write_voice(const std::vector<Held>& line, long long end,
                                       const Grid& grid, std::vector<Entry>& out, Write write,
                                       long long& steps) {
    const std::string rest_of_one = "a rest of one tick";
    long long at = 0; // the voice's score time
    for (std::size_t i = 0; i < line.size(); ++i) {
        long long rest = grid.score(line[i].on) - at;
        if (rest == 1 || rest < 0) return rest_of_one;
        rests(out, rest);
        long long next = i + 1 < line.size() ? line[i + 1].on : end;
        long long silence = next ? grid.score(next) - grid.score(line[i].off) : -1;
        long long gap = 0;
        if (!write(i, silence, gap))
            return steps < 0 ? "the search for ties took too long"
                             : "no durations for the note at tick " + std::to_string(line[i].on);
        if (out.size() > static_cast<std::size_t>(MAX_ENTRIES))
            return "more than " + std::to_string(MAX_ENTRIES) + " notes, rests and ties";
        at = grid.score(line[i].off) + gap;
    }
    if (end && !line.empty()) {
        long long rest = grid.score(end) - at;
        if (rest == 1 || rest < 0) return rest_of_one;
        rests(out, rest);
    }
    return std::nullopt;
}

std::optional<std::string> tie_voice(const std::vector<Held>& line, long long end, const Grid& grid,
                                     std::vector<Entry>& out, std::vector<long long>& ties,
                                     long long& steps) {
    return write_voice(
        line, end, grid, out,
        [&](std::size_t i, long long silence, long long& gap) {
            return tie_note(line[i], silence, grid, out, gap, ties, steps);
        },
        steps);
}

std::vector<long long> starts_of(const std::vector<Entry>& v, const Grid& grid) {
    std::vector<long long> starts;
    long long m = 0;
    for (const Entry& e : v) {
        starts.push_back(grid.playing(m));
        m += length_of(e);
    }
    return starts;
}

// ---------------------------------------------------------------- all voices at once

// Where voices keep answering each other's ties, all of them are tied at once: a search
// over the ticks, from the first to the last, whose state is every voice's state at once;
// a tie that one voice needs and that cuts another's note is then a group both are tied on.
//
// A voice's state between two ticks, in one byte: holding a note whose current entry has
// sounded c score ticks (0 to 96), or RESTING + 16 g + r: r score ticks of silence since its
// sound ended, after an entry that leaves a gap of g (r counted up to g + 2, from which on
// any onset may follow).
constexpr int RESTING = 128;
constexpr int LONGEST_ENTRY = 96;
// The states the search keeps a tick, the cheapest, and the decisions it remembers in all.
constexpr std::size_t BEAM = 4096;
constexpr std::size_t MAX_DECISIONS = std::size_t{1} << 22;
constexpr int NEW_GROUP = 1000;

int resting(int g, int r) {
    return RESTING + 16 * g + std::min(r, g + 2);
}
bool may_start(int state) {
    if (state < RESTING) return false;
    int g = (state - RESTING) / 16, r = (state - RESTING) % 16;
    return r == g || r >= g + 2;
}

// One decision of the search: at `tick`, voice `voice` cuts its note there (a tie), or
// ends a note with an entry that leaves a gap of `gap`; voice VOICES stands for a new group.
struct Decision {
    std::int32_t parent;
    std::int32_t tick;
    std::int8_t voice;
    std::int8_t gap; // -1: a cut
};

struct State {
    std::uint64_t key; // the voices' bytes, and bit 32: the tick before was a new group
    int cost;          // new groups * NEW_GROUP + entries
    std::int32_t node; // the last decision, -1: none
};

struct Choice {
    int byte, cost, gap; // gap -1: a cut, -2: nothing to remember
};

// A voice's choices at one group: at most a held end and two gapped ones.
struct Choices {
    std::array<Choice, 3> at;
    std::size_t size = 0;
    void add(Choice c) { at[size++] = c; }
    bool empty() const { return size == 0; }
};

class Together {
  public:
    Together(const Lines& lines, long long end) : lines_(lines), end_(end) {
        for (const auto& l : lines)
            for (const Held& n : l) {
                events_.insert(n.on);
                events_.insert(n.off);
                last_ = std::max(last_, n.off);
            }
        last_ = std::max(last_, end);
    }

    // The ties of the cheapest layout, or why there is none.
    std::optional<std::string> search(long long& steps) {
        std::vector<State> now = {{initial(), 0, -1}};
        std::array<std::size_t, VOICES> next{}; // each voice's first note not yet ended
        for (long long t = 1; t <= last_; ++t) {
            const bool event = events_.count(t) != 0;
            begin_tick();
            for (const State& s : now) {
                if (--steps < 0) return "the search for ties took too long";
                if (event) {
                    expand(s, t, next, false);
                    continue;
                }
                advance(s, t, next);
                bool beside = events_.count(t - 1) || events_.count(t + 1) || (s.key >> 32);
                if (!beside) expand(s, t, next, true);
            }
            for (int v = 0; v < VOICES; ++v)
                while (next[v] < lines_[v].size() && lines_[v][next[v]].off <= t)
                    ++next[v];
            if (cands_.empty()) return why_not();
            keep(t, now);
            if (decisions_.size() > MAX_DECISIONS) return "the search for ties took too long";
        }
        const State& best = now.front();
        for (std::int32_t d = best.node; d >= 0; d = decisions_[static_cast<std::size_t>(d)].parent)
            plan_.push_back(decisions_[static_cast<std::size_t>(d)]);
        std::reverse(plan_.begin(), plan_.end());
        return std::nullopt;
    }

    // The voices' entries and starts on the layout found.
    std::optional<std::string> write(Voices& voices, Starts& starts) const {
        std::set<long long> ticks = events_;
        for (const Decision& d : plan_)
            if (d.voice == VOICES) ticks.insert(d.tick);
        Grid grid(ticks);
        long long unused = 0;
        for (int v = 0; v < VOICES; ++v) {
            const auto& line = lines_[v];
            voices[v].clear();
            auto note = [&](std::size_t i, long long silence, long long& gap) {
                const Held& n = line[i];
                std::vector<long long> at = {n.on};
                int final_gap = 0;
                for (const Decision& d : plan_) {
                    if (d.voice != v || d.tick <= n.on || d.tick > n.off) continue;
                    if (d.gap < 0 && d.tick < n.off) at.push_back(d.tick);
                    if (d.gap > 0 && d.tick == n.off) final_gap = d.gap;
                }
                at.push_back(n.off);
                for (std::size_t k = 0; k + 1 < at.size(); ++k) {
                    long long length = grid.score(at[k + 1]) - grid.score(at[k]);
                    int code = NONE;
                    if (k + 2 < at.size() || final_gap == 0)
                        code = held_code(length) == NONE ? NONE : held_code(length) | NO_GAP;
                    else
                        code = gapped_code(length, silence);
                    if (code == NONE) return false;
                    voices[v].push_back({false, n.pitch, static_cast<std::uint8_t>(code)});
                }
                const std::uint8_t last = voices[v].back().dur;
                gap = (last & NO_GAP) ? 0 : gap_tab[last];
                return true;
            };
            if (auto why = write_voice(line, end_, grid, voices[v], note, unused))
                return "voice " + std::to_string(v) + ": " + *why;
            starts[v] = starts_of(voices[v], grid);
        }
        return std::nullopt;
    }

  private:
    // A state reached at this tick and what was decided on the way: bit v, voice v cut
    // its note; bits 4 + 3v to 6 + 3v, the gap of the entry voice v ended a note with
    // (0: held); bit 16, a new group.
    struct Cand {
        State s;
        std::uint32_t made;
    };
    static constexpr std::uint32_t FRESH = 1u << 16;

    std::uint64_t initial() const {
        std::uint64_t key = 0;
        for (int v = 0; v < VOICES; ++v)
            key |= std::uint64_t(resting(0, 0)) << (8 * v);
        return key;
    }

    static int byte_of(std::uint64_t key, int v) {
        return static_cast<int>((key >> (8 * v)) & 0xFF);
    }

    // A tick without a group: every voice's count goes on.
    void advance(const State& s, long long t, const std::array<std::size_t, VOICES>& next) {
        std::uint64_t key = 0;
        for (int v = 0; v < VOICES; ++v) {
            int b = byte_of(s.key, v);
            if (b < RESTING && ++b > LONGEST_ENTRY) return stuck(v, next[v]);
            if (b >= RESTING) b = resting((b - RESTING) / 16, (b - RESTING) % 16 + 1);
            key |= std::uint64_t(b) << (8 * v);
        }
        if (t == end_ && !rests_fit(key)) return stuck(VOICES, 0);
        add({{key, s.cost, s.node}, 0});
    }

    // Whether every voice with notes may end its rests at `end`.
    bool rests_fit(std::uint64_t key) const {
        for (int v = 0; v < VOICES; ++v)
            if (!lines_[v].empty() && !may_start(byte_of(key, v))) return false;
        return true;
    }

    // What voice v may do at a group at tick t from state byte b.
    Choices choices(int v, int b, long long t, std::size_t next) const {
        const auto& line = lines_[v];
        Choices out;
        if (next >= line.size()) {
            out.add({b, 0, -2});
            return out;
        }
        const Held& n = line[next];
        const bool starts_next = next + 1 < line.size() && line[next + 1].on == t;
        if (n.off == t) {
            if (b >= RESTING) return out;
            auto then = [&](int g, int gap) {
                int r = resting(g, 0);
                if (starts_next && !may_start(r)) return;
                out.add({starts_next ? 0 : r, 1, gap});
            };
            if (held_code(b) != NONE) then(0, -2);
            for (int k = 0; k < DURATION_CODES; ++k)
                if (dur_tab[k] - gap_tab[k] == b) then(gap_tab[k], gap_tab[k]);
        } else if (n.on == t) {
            if (may_start(b)) out.add({0, 0, -2});
        } else {
            out.add({b, 0, -2});
            if (n.on < t && held_code(b) != NONE) out.add({0, 1, -1});
        }
        return out;
    }

    // Whether some voice may tie its note at tick t: a new group there needs one.
    bool may_cut(std::uint64_t key, long long t,
                 const std::array<std::size_t, VOICES>& next) const {
        for (int v = 0; v < VOICES; ++v) {
            const int b = byte_of(key, v);
            if (next[v] < lines_[v].size() && lines_[v][next[v]].on < t && b < RESTING &&
                held_code(b) != NONE)
                return true;
        }
        return false;
    }

    // A group at tick t: an event, or a new one where some voice ties.
    void expand(const State& s, long long t, const std::array<std::size_t, VOICES>& next,
                bool fresh) {
        if (fresh && !may_cut(s.key, t, next)) return;
        std::array<Choices, VOICES> each;
        for (int v = 0; v < VOICES; ++v) {
            each[v] = choices(v, byte_of(s.key, v), t, next[v]);
            if (each[v].empty()) return stuck(v, next[v]);
        }
        std::array<std::size_t, VOICES> pick{};
        for (;;) {
            Cand c{{fresh ? std::uint64_t{1} << 32 : 0, s.cost + (fresh ? NEW_GROUP : 0), s.node},
                   fresh ? FRESH : 0};
            bool cut = false;
            for (int v = 0; v < VOICES; ++v) {
                const Choice& ch = each[v].at[pick[v]];
                c.s.key |= std::uint64_t(ch.byte) << (8 * v);
                c.s.cost += ch.cost;
                cut = cut || ch.gap == -1;
                if (ch.gap == -1) c.made |= 1u << v;
                if (ch.gap > 0) c.made |= static_cast<std::uint32_t>(ch.gap) << (4 + 3 * v);
            }
            if ((!fresh || cut) && (t != end_ || rests_fit(c.s.key))) add(c);
            int v = 0;
            while (v < VOICES && ++pick[v] == each[v].size)
                pick[v++] = 0;
            if (v == VOICES) break;
        }
    }

    void begin_tick() {
        cands_.clear();
        ++stamp_;
        if (slot_.empty()) {
            slot_.assign(std::size_t{1} << 12, 0);
            stamped_.assign(slot_.size(), 0);
        }
    }

    static std::size_t hash(std::uint64_t key) {
        key ^= key >> 29;
        key *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(key ^ (key >> 32));
    }

    // Where key's candidate stands in the table, or the empty place for it.
    std::size_t place(std::uint64_t key) const {
        const std::size_t mask = slot_.size() - 1;
        std::size_t h = hash(key) & mask;
        while (stamped_[h] == stamp_ && cands_[slot_[h]].s.key != key)
            h = (h + 1) & mask;
        return h;
    }

    // A candidate, kept when it is the first or the cheapest for its state.
    void add(const Cand& c) {
        std::size_t h = place(c.s.key);
        if (stamped_[h] == stamp_) {
            Cand& there = cands_[slot_[h]];
            if (c.s.cost < there.s.cost) there = c;
            return;
        }
        stamped_[h] = stamp_;
        slot_[h] = static_cast<std::uint32_t>(cands_.size());
        cands_.push_back(c);
        if (2 * cands_.size() > slot_.size()) {
            slot_.assign(2 * slot_.size(), 0);
            stamped_.assign(slot_.size(), 0);
            for (std::size_t i = 0; i < cands_.size(); ++i) {
                std::size_t k = place(cands_[i].s.key);
                stamped_[k] = stamp_;
                slot_[k] = static_cast<std::uint32_t>(i);
            }
        }
    }

    // The cheapest BEAM of the states reached at tick t, their decisions kept.
    void keep(long long t, std::vector<State>& now) {
        auto by_cost = [](const Cand& a, const Cand& b) {
            return a.s.cost != b.s.cost ? a.s.cost < b.s.cost : a.s.key < b.s.key;
        };
        if (cands_.size() > BEAM) {
            std::nth_element(cands_.begin(), cands_.begin() + BEAM, cands_.end(), by_cost);
            cands_.resize(BEAM);
        }
        std::sort(cands_.begin(), cands_.end(), by_cost);
        now.clear();
        const auto tick = static_cast<std::int32_t>(t);
        for (Cand& c : cands_) {
            auto decide = [&](int voice, int gap) {
                decisions_.push_back({c.s.node, tick, static_cast<std::int8_t>(voice),
                                      static_cast<std::int8_t>(gap)});
                c.s.node = static_cast<std::int32_t>(decisions_.size() - 1);
            };
            for (int v = 0; v < VOICES; ++v) {
                if (c.made >> v & 1) decide(v, -1);
                if (int gap = static_cast<int>(c.made >> (4 + 3 * v) & 7)) decide(v, gap);
            }
            if (c.made & FRESH) decide(VOICES, -1);
            now.push_back(c.s);
        }
    }

    // Where a way of laying out the voices ended: voice v's note `note`, or (v = VOICES)
    // the rests to the end.
    void stuck(int v, std::size_t note) { stuck_ = {v, note}; }

    // The note at which the last way ended, when the search found none.
    std::string why_not() const {
        auto [v, note] = stuck_;
        if (v == VOICES || note >= lines_[static_cast<std::size_t>(v)].size())
            return "no durations for the rests at the end";
        return "voice " + std::to_string(v) + ": no durations for the note at tick " +
               std::to_string(lines_[static_cast<std::size_t>(v)][note].on);
    }

    const Lines& lines_;
    long long end_;
    long long last_ = 1;
    std::set<long long> events_;
    std::vector<Decision> decisions_;
    std::vector<Decision> plan_;
    // This tick's candidates, one a state, found through an open hash table whose places
    // count as taken only when stamped with this tick's stamp.
    std::vector<Cand> cands_;
    std::vector<std::uint32_t> slot_, stamped_;
    std::uint32_t stamp_ = 0;
    std::pair<int, std::size_t> stuck_ = {VOICES, 0};
};

} // namespace

std::optional<std::string> tie_out(const Lines& lines, long long end, Voices& voices,
                                   Starts& starts) {
    std::set<long long> events;
    for (const auto& l : lines)
        for (const Held& n : l) {
            events.insert(n.on);
            events.insert(n.off);
        }
    // A new group for a tie moves the score time of every later event, so each voice is
    // tied out on the groups of the events and of the other voices' ties, again until no
    // voice's ties change: then every group the voices were tied out on is there.
    std::array<std::vector<long long>, VOICES> ties;
    std::set<std::array<std::vector<long long>, VOICES>> seen; // the rounds' ties, for a cycle
    long long steps = MAX_STEPS;
    for (int round = 0; round < MAX_ROUNDS && seen.insert(ties).second; ++round) {
        bool settled = true;
        for (int v = 0; v < VOICES; ++v) {
            std::set<long long> ticks = events;
            for (int w = 0; w < VOICES; ++w)
                if (w != v) ticks.insert(ties[w].begin(), ties[w].end());
            std::vector<long long> mine;
            voices[v].clear();
            if (auto why = tie_voice(lines[v], end, Grid(ticks), voices[v], mine, steps))
                return "voice " + std::to_string(v) + ": " + *why;
            std::sort(mine.begin(), mine.end());
            settled = settled && mine == ties[v];
            ties[v] = std::move(mine);
        }
        if (!settled) continue;
        std::set<long long> ticks = events;
        for (const auto& t : ties)
            ticks.insert(t.begin(), t.end());
        Grid grid(ticks);
        for (int v = 0; v < VOICES; ++v)
            starts[v] = starts_of(voices[v], grid);
        return std::nullopt;
    }
    Together together(lines, end);
    long long more = MAX_JOINT_STEPS;
    if (auto why = together.search(more)) return why;
    return together.write(voices, starts);
}

} // namespace midi::importing
