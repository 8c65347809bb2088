#include "lib/voice_events.h"

#include "builder/score.h"
#include "platform/device_protocol.h"
#include "player/link.h"

#include <algorithm>
#include <map>

namespace qvlib {

using namespace core;

std::vector<std::uint8_t> score_copy(const Builder& builder) {
    const std::uint8_t* score = builder.score;
    int p = 0;
    while (p < SCORE_SIZE) {
        const ScoreGroup g = score_group(score, SCORE_SIZE, p);
        if (g.last) break;
        p = g.next();
    }
    const int end = std::min(p + 1, SCORE_SIZE); // the end mark itself
    return std::vector<std::uint8_t>(score, score + end);
}

namespace {

// Calls f(tick, first, end) for every group of the table that holds events: its playing
// tick and the index of its first whole pair and one past its last.
template <class F> void each_group_with_events(const std::vector<std::uint8_t>& s, F f) {
    TimedGroups groups(s.data(), static_cast<int>(s.size()));
    for (TimedGroup g; groups.next(g);)
        if (g.end > g.first)
            f(g.tick, static_cast<std::size_t>(g.first), static_cast<std::size_t>(g.end));
}

struct Group {
    std::uint32_t tick;
    std::size_t first, end;
};

// Every group of the table that holds events by its merger time: each group costs its
// delay plus one tick, so the n-th group with events stands at merger time (tick - n).
std::map<std::uint32_t, Group> by_merger_time(const std::vector<std::uint8_t>& s) {
    std::map<std::uint32_t, Group> out;
    std::uint32_t n = 0;
    each_group_with_events(s, [&](std::uint32_t tick, std::size_t first, std::size_t end) {
        out[tick - ++n] = {tick, first, end};
    });
    return out;
}

} // namespace

std::vector<VoiceEvent> voice_events(core::Builder& builder,
                                     const std::vector<std::uint8_t>& whole) {
    const auto group_at = by_merger_time(whole);
    // The whole table's pairs already given to a voice: where two voices send the same
    // pair in one group, each gets one of them.
    std::vector<bool> taken(whole.size(), false);
    std::int16_t start[VOICES], last[VOICES];
    std::vector<VoiceEvent> out;
    for (int v = 0; v < VOICES; ++v) {
        for (int u = 0; u < VOICES; ++u) {
            start[u] = u == v ? builder.voice_start[u] : 0;
            last[u] = u == v ? builder.voice_last[u] : -1;
        }
        builder.merge_voices(start, last);
        const std::vector<std::uint8_t> alone = score_copy(builder);
        std::uint32_t n = 0;
        each_group_with_events(alone, [&](std::uint32_t tick, std::size_t first, std::size_t end) {
            auto g = group_at.find(tick - ++n);
            // A group, or a pair of one, that the whole table had no room for is never played.
            if (g == group_at.end()) return;
            for (std::size_t i = first; i < end; i += 2) {
                for (std::size_t k = g->second.first; k < g->second.end; k += 2) {
                    if (taken[k] || whole[k] != alone[i] || whole[k + 1] != alone[i + 1]) continue;
                    taken[k] = true;
                    const std::uint8_t b = alone[i + 1];
                    out.push_back({g->second.tick, static_cast<std::uint8_t>(v),
                                   !(b & platform::NOTE_OFF_BIT),
                                   static_cast<std::int8_t>(sext7(b))});
                    break;
                }
            }
        });
    }
    return out;
}

} // namespace qvlib
