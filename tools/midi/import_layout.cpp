/*
 * Turns the voices of a piece into the bytes of a music file. Each voice is divided into items,
 * PhraseBook turns their entries into phrases, and voice_commands writes the pairs that transpose,
 * play and repeat them. One book serves all voices, so a phrase is stored once even when several
 * voices play it. lay_out writes the records only after the last voice, when the set of phrases is
 * complete. A non-empty why marks a layout that must not be used, whatever its music holds.
 */
#include "tools/midi/import_steps.h"

#include <algorithm>
#include <climits>
#include <map>

namespace midi::importing {

namespace {

constexpr int MAX_PAIRS = 250; // pairs of one voice record; a Go to names pairs 1 to 255
// A phrase note code holds pitches -13 to 24 above its voice's transposition.
constexpr int CODE_LOW = -13, CODE_HIGH = 24;

std::uint8_t note_code(int rel) {
    static const int degree[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    static const int sharp[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    // Four codes go to each scale step, the remainder marking a sharp or flat. rel 0 gives u = 12,
    // octave 1, step 0 and so code 28; rel 1 gives 29, rel -12 gives 0.
    int u = rel + 12;
    if (u < 0) return 2; // the flat of the lowest step
    int o = u / 12, s = u % 12;
    return static_cast<std::uint8_t>(4 * (7 * o + degree[s]) + sharp[s]);
}

// One command moves by at most 127, so larger moves are split: -130 becomes 127 down and 3 down. A
// delta of 0 writes nothing.
void transpose(std::vector<std::uint8_t>& cmds, int delta) {
    while (delta != 0) {
        int step = std::clamp(delta, -127, 127);
        cmds.push_back(TRANSPOSE);
        cmds.push_back(static_cast<std::uint8_t>(step < 0 ? TRANSPOSE_DOWN | -step : step));
        delta -= step;
    }
}

void pair(std::vector<std::uint8_t>& cmds, std::uint8_t command, std::size_t operand) {
    cmds.push_back(command);
    cmds.push_back(static_cast<std::uint8_t>(operand));
}

// A phrase and the transposition it is played at (none: rests only, any will do).
using Part = std::pair<int, std::optional<int>>;

// The phrases of the piece, each written once however often it is played.
class PhraseBook {
  public:
    // Entries [a, b) of a voice as phrases, split where the pitch range would outgrow one.
    std::vector<Part> pieces(const std::vector<Entry>& v, std::size_t a, std::size_t b) {
        std::vector<Part> out;
        std::size_t from = a;
        int lo = INT_MAX, hi = INT_MIN;
        for (std::size_t i = a; i < b; ++i) {
            if (v[i].rest) continue;
            int nlo = std::min(lo, v[i].pitch), nhi = std::max(hi, v[i].pitch);
            // The code range spans 37 semitones: pitches 40 and 77 share a phrase, 40 and 78 do
            // not. The new phrase starts at the note that broke the range, so rests before it stay
            // with the old one.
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
    }

    const std::vector<std::vector<std::uint8_t>>& bodies() const { return bodies_; }

  private:
    // Entries [a, b), whose pitches lie within the code range.
    Part phrase_for(const std::vector<Entry>& v, std::size_t a, std::size_t b) {
        int lo = INT_MAX, hi = INT_MIN;
        for (std::size_t i = a; i < b; ++i)
            if (!v[i].rest) {
                lo = std::min(lo, v[i].pitch);
                hi = std::max(hi, v[i].pitch);
            }
        std::optional<int> t;
        // Tying the transposition to the lowest pitch gives the same figure the same codes at any
        // height, so transposed copies share one body. Up to 36 semitones the lowest note sits at
        // -12; a range of 37 needs -13 as well, to keep the top at 24.
        if (lo <= hi) t = hi - lo <= 36 ? lo + 12 : lo - CODE_LOW;
        std::vector<int> key;
        for (std::size_t i = a; i < b; ++i) {
            // t is read only for a note, and a range holding a note has set it.
            key.push_back(v[i].rest ? REST_CODE : note_code(v[i].pitch - *t));
            key.push_back(v[i].dur);
        }
        // The new id is the index its body is about to get in bodies_; for a known key emplace
        // changes nothing and returns the earlier id.
        auto [it, fresh] = ids_.emplace(key, static_cast<int>(bodies_.size()));
        if (fresh) bodies_.emplace_back(key.begin(), key.end());
        return {it->second, t};
    }

    std::map<std::vector<int>, int> ids_;
    std::vector<std::vector<std::uint8_t>> bodies_;
};

// The transposition of each piece: rests take any, so they keep the one before them.
std::vector<int> transpositions(const std::vector<Part>& ps, int current) {
    std::optional<int> first;
    for (const auto& p : ps)
        if (p.second && !first) first = p.second;
    // Rests at the start take the transposition of the first note after them, which saves a
    // change; with rests only, the current one stays.
    int previous = first.value_or(current);
    std::vector<int> ts;
    for (const auto& p : ps) {
        ts.push_back(p.second.value_or(previous));
        previous = ts.back();
    }
    return ts;
}

// The arrangement of one voice; `loops` counts the repeats written.
std::vector<std::uint8_t> voice_commands(const std::vector<Entry>& v,
                                         const std::vector<long long>& starts, long long bar,
                                         int min_saved, PhraseBook& book, int& loops) {
    std::vector<std::uint8_t> c;
    std::vector<Unit> u = units_of(starts, bar);
    int cur = 0;
    for (const Item& it : find_items(v, u, min_saved)) {
        const Unit& last_unit = u[it.unit + it.units - 1];
        auto ps = book.pieces(v, u[it.unit].first, last_unit.first + last_unit.count);
        std::vector<int> ts = transpositions(ps, cur);
        if (it.times == 1) {
            for (std::size_t k = 0; k < ps.size(); ++k) {
                // A phrase of rests writes no transposition and leaves cur alone, so the next
                // sounding phrase still moves from the true value.
                if (ps[k].second) {
                    transpose(c, ts[k] - cur);
                    cur = ts[k];
                }
                pair(c, PLAY_PHRASE, static_cast<std::size_t>(ps[k].first));
            }
            continue;
        }
        ++loops;
        transpose(c, ts[0] - cur);
        // The body plays once before the Go to is met, so three passes need a count of 2.
        pair(c, COUNT, static_cast<std::size_t>(it.times - 1));
        // Pairs are numbered from 1: after 6 bytes, or 3 pairs, the loop body starts at pair 4.
        // The count stays outside the loop, or each pass would set it anew.
        std::size_t label = c.size() / 2 + 1;
        int here = ts[0];
        for (std::size_t k = 0; k < ps.size(); ++k) {
            transpose(c, ts[k] - here);
            here = ts[k];
            pair(c, PLAY_PHRASE, static_cast<std::size_t>(ps[k].first));
        }
        // Leaves each pass it.step away from where it began, so the next one plays shifted.
        // Starting at 60 with a step of 2, three passes end at 66, which is what cur must then
        // hold.
        transpose(c, ts[0] + it.step - here);
        // A label above 255 does not fit the operand byte. The voice then already has more than
        // MAX_PAIRS pairs, so lay_out refuses it and the 0 is not kept.
        pair(c, GO_TO, label > 255 ? 0 : label);
        cur = ts[0] + it.times * it.step;
    }
    return c;
}

void record(std::vector<std::uint8_t>& m, std::uint8_t type,
            const std::vector<std::uint8_t>& body) {
    m.insert(m.end(), {RECORD_MARK, type});
    m.insert(m.end(), body.begin(), body.end());
    m.push_back(END_MARK);
}

} // namespace

Layout lay_out(const Piece& piece, int min_saved) {
    Layout lay;
    PhraseBook book;
    std::array<std::vector<std::uint8_t>, VOICES> cmds;
    for (int vi = 0; vi < VOICES; ++vi) {
        cmds[vi] = voice_commands(piece.voices[vi], piece.starts[vi], piece.bar, min_saved, book,
                                  lay.loops);
        // Each command is two bytes, so half the size is the number of pairs.
        if (cmds[vi].size() / 2 > MAX_PAIRS) {
            lay.why = "voice " + std::to_string(vi) + " needs " +
                      std::to_string(cmds[vi].size() / 2) + " arrangement pairs, at most " +
                      std::to_string(MAX_PAIRS) + " are kept";
            return lay;
        }
    }
    lay.phrases = static_cast<int>(book.bodies().size());
    if (lay.phrases > PHRASES) {
        lay.why = std::to_string(lay.phrases) + " phrases are needed, a file holds " +
                  std::to_string(PHRASES);
        return lay;
    }
    // Bodies are written in id order, so that the number in a play command matches the record's
    // type, which rises by two for each phrase.
    for (int p = 0; p < lay.phrases; ++p)
        record(lay.music, static_cast<std::uint8_t>(PHRASE_TYPE + 2 * p), book.bodies()[p]);
    for (int v = 0; v < VOICES; ++v)
        record(lay.music, static_cast<std::uint8_t>(VOICE_TYPE + 2 * v), cmds[v]);
    lay.music.push_back(END_MARK);
    if (lay.music.size() > static_cast<std::size_t>(MAX_MUSIC_BYTES))
        lay.why = "the file would be " + std::to_string(lay.music.size()) + " bytes, at most " +
                  std::to_string(MAX_MUSIC_BYTES) + " are read";
    return lay;
}

} // namespace midi::importing
