#include "tools/midi/import_steps.h"

#include <algorithm>

namespace midi::importing {

namespace {

// Notes that start within `window` ticks of the first of them start with it: a chord
// whose notes a player or a program spreads over a few milliseconds.
void gather_chords(std::vector<Note>& notes, std::uint64_t window) {
    std::size_t first = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].start - notes[first].start > window) first = i;
        notes[i].end = std::max(notes[i].end, notes[first].start + 1);
        notes[i].start = notes[first].start;
    }
}

} // namespace

// A higher note cuts the one sounding when it starts, and a note that starts below or at
// the pitch of the sounding one is left out.
std::vector<Note> monophonic(std::vector<Note> notes, std::uint64_t window, int& dropped) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    if (window > 0) gather_chords(notes, window);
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

} // namespace midi::importing
