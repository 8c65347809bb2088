// Random well-formed pieces, built from a fixed seed: whatever they hold, the score ends
// with its closing bytes inside the table, and played as the tick handler plays it, it
// sends exactly the events of the voices in time order, each on its tick.
#include "builder/builder.h"
#include "builder/phrase.h"
#include "builder/test_support.h"

#include <algorithm>
#include <random>

namespace core {

using namespace qvtest;

namespace {

class PieceMaker {
  public:
    explicit PieceMaker(std::uint32_t seed) : rng(seed) {}

    Bytes piece(bool long_loops) {
        std::vector<Bytes> records;
        for (int n = 0; n < 10; ++n)
            if (chance(70)) records.push_back(phrase_record(n, phrase_body()));
        for (int v = 0; v < 4; ++v)
            if (chance(85)) records.push_back(voice_record(v, voice_body(long_loops)));
        std::shuffle(records.begin(), records.end(), rng);
        Bytes f;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // An information record anywhere but last.
            if (i + 1 < records.size() && chance(10)) f = cat({f, {0xAA, 0x80}, random_bytes(5)});
            f = cat({f, records[i]});
        }
        f.push_back(0xFF);
        if (chance(20)) f = cat({f, random_bytes(pick(1, 8))}); // ignored behind the end
        return f;
    }

  private:
    std::mt19937 rng;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(pick(0, 255)); }
    Bytes random_bytes(int n) {
        Bytes b;
        for (int i = 0; i < n; ++i)
            b.push_back(byte());
        return b;
    }

    Bytes phrase_body() {
        Bytes b;
        for (int k = pick(0, 24); k > 0; --k) {
            std::uint8_t code;
            int what = pick(1, 100);
            if (what <= 75)
                code = static_cast<std::uint8_t>(pick(0, 84));
            else if (what <= 88)
                code = 85;
            else if (what <= 92)
                code = 86;
            else if (what <= 95)
                code = 127;
            else
                code = static_cast<std::uint8_t>(chance(50) ? pick(87, 126) : pick(128, 254));
            std::uint8_t dur = chance(97) ? static_cast<std::uint8_t>(pick(0, 11))
                                          : static_cast<std::uint8_t>(pick(12, 127));
            if (chance(25)) dur |= NO_GAP;
            b.insert(b.end(), {code, dur});
        }
        return b;
    }

    // Commands that never jump: anything but Count and a taken Go to.
    void plain(Bytes& b, int pair_no) {
        int what = pick(1, 100);
        if (what <= 55)
            b.insert(b.end(), {2, static_cast<std::uint8_t>(pick(0, 11))});
        else if (what <= 75)
            b.insert(b.end(), {3, byte()});
        else if (what <= 85)
            b.insert(b.end(), {static_cast<std::uint8_t>(pick(0, 1) ? 0 : 5), byte()});
        else if (what <= 90)
            b.insert(b.end(), {1, static_cast<std::uint8_t>(pick(1, pair_no))}); // count is 0 here
        else if (what <= 95)
            b.insert(b.end(), {4, byte()});
        else
            b.insert(b.end(), {static_cast<std::uint8_t>(pick(7, 254)), byte()});
    }

    // Plain commands and counted loops, so that every voice ends by itself.
    Bytes voice_body(bool long_loops) {
        Bytes b;
        int blocks = pick(0, 10);
        for (int i = 0; i < blocks && b.size() / 2 < 240; ++i) {
            int pair_no = static_cast<int>(b.size() / 2) + 1;
            if (chance(30)) {
                int count = long_loops ? pick(0, 255) : pick(0, 5);
                b.insert(b.end(), {6, static_cast<std::uint8_t>(count)});
                int first = pair_no + 1;
                for (int k = pick(1, 4); k > 0; --k) {
                    // Inside a loop the count is never 0 at a stray Go to, so none here.
                    int what = pick(1, 100);
                    if (what <= 70)
                        b.insert(b.end(), {2, static_cast<std::uint8_t>(pick(0, 11))});
                    else
                        b.insert(b.end(), {3, byte()});
                }
                b.insert(b.end(), {1, static_cast<std::uint8_t>(first)});
            } else {
                plain(b, pair_no);
            }
        }
        return b;
    }
};

struct Event {
    std::int32_t time;
    int voice;
    std::uint8_t pitch; // as sent: bit 7 for a note-off
};

// The voices' events straight from the note buffer, in the order the score must give.
std::vector<Sent> expected_events(const Builder& built) {
    std::vector<Event> events;
    for (int v = 0; v < 4; ++v) {
        std::int32_t t = 0;
        for (int p = built.voice_start[v]; p < built.voice_last[v]; p += 2) {
            std::uint8_t pitch = built.notes[p], dur = built.notes[p + 1], code = dur & 0x7F;
            if (code >= DURATION_CODES) continue;
            int sounding = dur_tab[code] - ((dur & NO_GAP) ? 0 : gap_tab[code]);
            if (pitch != REST) {
                events.push_back({t, v, static_cast<std::uint8_t>(pitch & 0x7F)});
                events.push_back({t + sounding, v, static_cast<std::uint8_t>(pitch | 0x80)});
            }
            t += dur_tab[code];
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.time != b.time ? a.time < b.time : a.voice < b.voice;
    });
    // Group i at time t goes out on tick t + i + 1: each group costs its delay plus one.
    std::vector<Sent> sent;
    int group = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i == 0 || events[i].time != events[i - 1].time) ++group;
        sent.push_back(
            {static_cast<std::uint32_t>(events[i].time + group + 1), EVENT_TAG, events[i].pitch});
    }
    return sent;
}

class PropertyTest : public BuilderTest {
  protected:
    void check_pieces(std::uint32_t seed, int rounds, bool long_loops, int& overflowed) {
        PieceMaker maker(seed);
        for (int round = 0; round < rounds; ++round) {
            Bytes f = maker.piece(long_loops);
            ASSERT_LE(f.size(), 9999u);
            ASSERT_EQ(parse(f), 0) << "seed " << seed << " round " << round;
            std::string out = output();
            bool full = out.find("Score too long...\n") != std::string::npos;
            overflowed += full;

            Walk w = walk_score();
            ASSERT_TRUE(w.reached_end) << round;
            ASSERT_LT(w.end_index, SCORE_SIZE);
            EXPECT_EQ(score[w.end_index - 1], END_BYTE) << round;
            std::vector<Sent> want = expected_events(*this);
            if (full) {
                ASSERT_LE(w.sent.size(), want.size()) << round;
                want.resize(w.sent.size());
            } else {
                // The end mark is where score_end put it: no delay byte was 255.
                EXPECT_EQ(w.end_index, write_p + 1) << round;
            }
            ASSERT_EQ(w.sent, want) << "seed " << seed << " round " << round;
        }
    }
};

TEST_F(PropertyTest, SmallPiecesPlayTheirVoicesInTimeOrder) {
    int overflowed = 0;
    check_pieces(7, 400, false, overflowed);
    EXPECT_EQ(overflowed, 0);
}

TEST_F(PropertyTest, LongPiecesEndInsideTheTable) {
    int overflowed = 0;
    check_pieces(1234567, 60, true, overflowed);
    EXPECT_GT(overflowed, 0); // the seed does reach the table's end
}

} // namespace

} // namespace core
