/*
 * Thin wrappers over the shared builder and its score reader, copying each group's bytes out of
 * the table.
 */
#include "tools/midi/midi_score.h"

#include "builder/score.h"

namespace midi {

Build build_piece(const std::vector<std::uint8_t>& bytes) {
    return qvlib::build(bytes.data(), bytes.size());
}

std::vector<Group> score_groups(const std::vector<std::uint8_t>& score) {
    std::vector<Group> out;
    core::TimedGroups groups(score.data(), static_cast<int>(score.size()));
    // The offsets are half-open, so a group whose first equals its end still yields an entry, with
    // empty pairs.
    for (core::TimedGroup at; groups.next(at);)
        out.push_back(
            {at.tick, std::vector<std::uint8_t>(score.begin() + at.first, score.begin() + at.end)});
    return out;
}

} // namespace midi
