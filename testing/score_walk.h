// A walk over the score table the way the tick handler plays it, for tests that check
// what a built score plays and when.
#pragma once

#include "builder/score.h"

#include <cstdint>
#include <vector>

namespace fakes {

struct Sent {
    std::uint32_t tick; // the tick of playing on which the pair goes out, the first is 1
    std::uint8_t tag;
    std::uint8_t pitch;
    bool operator==(const Sent&) const = default;
};

struct Walk {
    std::vector<Sent> sent;
    std::vector<std::uint32_t> group_ticks; // every group, pairs or not
    bool reached_end = false;
    int end_index = -1;         // where the end mark stands
    std::uint32_t end_tick = 0; // the tick of playing that meets it
};

// Plays a copy of a score table tick by tick; stops at the end mark or, as a fault, when the
// cursor would leave the table.
inline Walk walk_score(const std::uint8_t (&score)[core::SCORE_SIZE]) {
    std::vector<std::uint8_t> s(score, score + core::SCORE_SIZE);
    Walk w;
    int p = 0;
    for (std::uint32_t tick = 1; p < core::SCORE_SIZE; ++tick) {
        if (s[p] == core::END_BYTE) {
            w.reached_end = true;
            w.end_index = p;
            w.end_tick = tick;
            break;
        }
        if (s[p] > 0) {
            --s[p];
            continue;
        }
        w.group_ticks.push_back(tick);
        const core::ScoreGroup g = core::score_group(s.data(), core::SCORE_SIZE, p);
        for (int k = p + 1; k < g.end; k += 2) {
            if (k + 1 >= core::SCORE_SIZE) return w;
            w.sent.push_back({tick, s[k], s[k + 1]});
        }
        p = g.next();
    }
    return w;
}

} // namespace fakes
