#include "tools/midi/midi_score.h"

#include "builder/score.h"

namespace midi {

Build build_piece(const std::vector<std::uint8_t>& bytes) {
    return qvlib::build(bytes.data(), bytes.size());
}

std::vector<Group> score_groups(const std::vector<std::uint8_t>& score) {
    std::vector<Group> out;
    std::uint32_t tick = 0;
    const int size = static_cast<int>(score.size());
    for (int p = 0; p < size;) {
        const core::ScoreGroup at = core::score_group(score.data(), size, p);
        if (at.last) break;
        tick += score[static_cast<std::size_t>(p)] + 1u;
        Group g{tick, {}};
        for (int k = p + 1; k < at.end && k + 1 < size; k += 2) {
            g.pairs.push_back(score[static_cast<std::size_t>(k)]);
            g.pairs.push_back(score[static_cast<std::size_t>(k) + 1]);
        }
        p = at.next();
        out.push_back(std::move(g));
    }
    return out;
}

} // namespace midi
