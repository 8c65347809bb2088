#include "tools/midi/import_steps.h"

#include <climits>
#include <map>

namespace midi::importing {

namespace {

// A note sounds for at least a tick: its note-off comes a group after its onset.
constexpr long long SHORTEST = 2;

// Each note at least SHORTEST long, held into the next where it would end a tick before
// it or later, and ended a group before a note of its own pitch that it runs into.
void shape_line(std::vector<Held>& l) {
    for (std::size_t i = 0; i < l.size(); ++i) {
        Held& n = l[i];
        n.off = std::max(n.off, n.on + SHORTEST);
        if (i + 1 == l.size()) continue;
        const Held& next = l[i + 1];
        if (n.off >= next.on - 1) n.off = next.on;
        if (n.off == next.on && n.pitch == next.pitch) n.off = next.on - SHORTEST;
    }
}

struct Event {
    int voice;
    std::size_t note;
    bool on;
};

long long& tick_of(Lines& lines, const Event& e) {
    Held& n = lines[e.voice][e.note];
    return e.on ? n.on : n.off;
}

// Moves the events of a tick that follows the group at `g` by one: note-offs alone back
// into that group where their notes began before it, anything else a tick later.
bool move_back(Lines& lines, const std::vector<Event>& at, long long g) {
    for (const Event& e : at)
        if (e.on || lines[e.voice][e.note].on >= g) return false;
    for (const Event& e : at)
        tick_of(lines, e) = g;
    return true;
}

std::optional<std::string> check_line(const std::vector<Held>& l, int voice) {
    for (std::size_t i = 0; i < l.size(); ++i) {
        bool bad = l[i].off - l[i].on < SHORTEST;
        if (i + 1 < l.size())
            bad = bad || l[i].off > l[i + 1].on ||
                  (l[i].off == l[i + 1].on && l[i].pitch == l[i + 1].pitch);
        if (bad)
            return "voice " + std::to_string(voice) + " has notes too close together at tick " +
                   std::to_string(l[i].on);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> on_the_grid(Lines& lines, int& moved) {
    std::map<long long, std::vector<Event>> ticks;
    for (int v = 0; v < VOICES; ++v) {
        shape_line(lines[v]);
        for (std::size_t i = 0; i < lines[v].size(); ++i) {
            ticks[lines[v][i].on].push_back({v, i, true});
            ticks[lines[v][i].off].push_back({v, i, false});
        }
    }
    long long g = LLONG_MIN / 2; // the last group's tick
    while (!ticks.empty()) {
        auto first = ticks.begin();
        long long t = first->first;
        std::vector<Event> at = std::move(first->second);
        ticks.erase(first);
        if (t != g + 1) {
            g = t;
            continue;
        }
        if (move_back(lines, at, g)) continue;
        for (const Event& e : at) {
            moved += e.on;
            ++tick_of(lines, e);
        }
        auto& later = ticks[t + 1];
        later.insert(later.end(), at.begin(), at.end());
    }
    for (int v = 0; v < VOICES; ++v)
        if (auto why = check_line(lines[v], v)) return why;
    return std::nullopt;
}

} // namespace midi::importing
