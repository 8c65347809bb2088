#include "tools/midi/import_steps.h"

#include <algorithm>

namespace midi::importing {

// A higher note cuts the one sounding when it starts, and a note that starts below or at
// the pitch of the sounding one is left out.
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

} // namespace midi::importing
