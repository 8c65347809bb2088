#include "tools/midi/midi_score.h"

#include "builder/score.h"

namespace midi {

Build build_piece(const std::vector<std::uint8_t>& bytes) {
    return qvlib::build(bytes.data(), bytes.size());
}

std::vector<Group> score_groups(const std::vector<std::uint8_t>& score) {
    std::vector<Group> out;
    std::uint32_t tick = 0;
    std::size_t p = 0;
    while (p < score.size() && score[p] != END_BYTE) {
        tick += score[p] + 1u;
        Group g{tick, {}};
        ++p;
        while (p + 1 < score.size() && score[p] != END_BYTE) {
            g.pairs.push_back(score[p]);
            g.pairs.push_back(score[p + 1]);
            p += 2;
        }
        ++p;
        out.push_back(std::move(g));
    }
    return out;
}

} // namespace midi
