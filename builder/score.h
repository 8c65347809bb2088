// The score table: groups of a delay byte, event pairs and END_BYTE, closed by an end
// mark, and the walks over it (the writer and the listing are the Builder's).
#pragma once

#include <cstdint>

namespace core {

constexpr int SCORE_SIZE = 10000;
constexpr std::uint8_t END_BYTE = 255;
constexpr std::uint8_t EVENT_TAG = 20;

// One group of a score table as every walk over it meets it: the delay byte at `at`, its
// pairs from at + 1 up to `end`, where the END_BYTE that closes it stands (or past the
// table's end, when that comes first); only an END_BYTE where a tag would stand ends a
// group, since a pitch byte may be 255. `last`: the delay byte is the end mark itself.
// A pair at i is whole only when i + 1 is inside the table.
struct ScoreGroup {
    int at;
    int end;
    bool last;
    int next() const { return end + 1; }
    // One past the group's last whole pair: a pair cut off by the table's end is never played.
    int pairs_end(int size) const { return end <= size ? end : end - 2; }
};
ScoreGroup score_group(const std::uint8_t* table, int size, int at);

// One group with the tick it plays on, counted as the sequencer counts them: the first
// tick of playing is 1 and a group of delay D plays D + 1 ticks after the one before it,
// the first D + 1 ticks in. Its whole pairs stand at first, first + 2, ... up to end.
struct TimedGroup {
    std::uint32_t tick;
    int first;
    int end;
};

// The groups of a table in playing order, up to its end mark or the table's end.
class TimedGroups {
  public:
    TimedGroups(const std::uint8_t* table, int size) : table_(table), size_(size) {}
    // The next group; false once the end mark (ended() is then true) or the table's end
    // is met.
    bool next(TimedGroup& g);
    bool ended() const { return ended_; }
    // The tick of the last group given; 0 before the first.
    std::uint32_t tick() const { return tick_; }

  private:
    const std::uint8_t* table_;
    int size_;
    int at_ = 0;
    std::uint32_t tick_ = 0;
    bool ended_ = false;
};

} // namespace core
