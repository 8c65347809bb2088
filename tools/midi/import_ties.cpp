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
std::optional<std::string> tie_voice(const std::vector<Held>& line, long long end, const Grid& grid,
                                     std::vector<Entry>& out, std::vector<long long>& ties,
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
        if (!tie_note(line[i], silence, grid, out, gap, ties, steps))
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

std::vector<long long> starts_of(const std::vector<Entry>& v, const Grid& grid) {
    std::vector<long long> starts;
    long long m = 0;
    for (const Entry& e : v) {
        starts.push_back(grid.playing(m));
        m += length_of(e);
    }
    return starts;
}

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
    long long steps = MAX_STEPS;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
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
    return "its ties did not settle";
}

} // namespace midi::importing
