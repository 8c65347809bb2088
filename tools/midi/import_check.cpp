#include "tools/midi/import_steps.h"

#include "builder/arrange.h"
#include "builder/score.h"
#include "tools/midi/midi_score.h"

namespace midi::importing {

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

Layout best_layout(const Piece& piece) {
    Layout best;
    best.why = "nothing tried";
    for (int min_saved : {0, 1, 2, 4, 8}) {
        Layout l = lay_out(piece, min_saved);
        if (l.why.empty()) l.why = check_build(l, piece.voices);
        if (l.why.empty()) {
            if (!best.why.empty() || l.music.size() < best.music.size()) best = l;
        } else if (!best.why.empty() && min_saved == 0) {
            best.why = l.why;
        }
    }
    return best;
}

} // namespace midi::importing
