#include "builder/score.h"

#include "builder/test_support.h"

#include <cstring>
#include <functional>
#include <vector>

namespace core {

using namespace qvtest;

namespace {

class ScoreTest : public BuilderTest {
  protected:
    // The score of the merger's two-voice example, written call by call.
    void write_two_voice_example() {
        score_reset();
        score_note_on(EVENT_TAG, 60);
        score_note_on(EVENT_TAG, 48);
        score_delay(12);
        score_note_off(EVENT_TAG, 48);
        score_delay(4);
        score_note_on(EVENT_TAG, 50);
        score_delay(4);
        score_note_off(EVENT_TAG, 60);
        score_delay(8);
        score_note_off(EVENT_TAG, 50);
        score_end();
    }
};

TEST_F(ScoreTest, EmptyScoreAndItsListing) {
    score_reset();
    score_end();
    EXPECT_EQ(score_bytes(3), (Bytes{0, 255, 255}));
    // Closing writes its two bytes at write_p and write_p + 1 without moving write_p.
    EXPECT_EQ(write_p, 1);
    show_score();
    EXPECT_EQ(console.take(), "[0] 0: \n[2] 255: end of music\n");
}

TEST_F(ScoreTest, DelaysMergeUntilAPairIsWritten) {
    score_reset();
    score_delay(3);
    score_delay(5); // into the delay byte at index 0
    score_note_on(EVENT_TAG, 60);
    // A pair now follows the delay byte, so this writes 255 at index 3 and starts a new delay byte
    // at 4; the next call finds no pair there and adds to it, 2 + 7 = 9.
    score_delay(2); // closes the group
    score_delay(7);
    score_note_off(EVENT_TAG, 60);
    score_end();
    EXPECT_EQ(score_bytes(9), (Bytes{8, 20, 60, 255, 9, 20, 188, 255, 255}));
    EXPECT_EQ(delay_p, 4);
}

TEST_F(ScoreTest, PitchesKeepTheirLowSevenBits) {
    score_reset();
    score_note_on(EVENT_TAG, -64);
    score_note_off(EVENT_TAG, 63);
    // -1 keeps 127 and gains the note-off bit, which makes 255, the value of END_BYTE, in a pitch
    // byte's place.
    score_note_off(EVENT_TAG, -1);
    score_note_on(EVENT_TAG, 251);
    score_note_off(EVENT_TAG, 251);
    score_end();
    EXPECT_EQ(score_bytes(13), (Bytes{0, 20, 64, 20, 191, 20, 255, 20, 123, 20, 251, 255, 255}));
}

TEST_F(ScoreTest, AllNotesOffScoreIs259Bytes) {
    score_reset();
    for (int p = -64; p <= 63; ++p)
        score_note_off(EVENT_TAG, static_cast<std::int16_t>(p));
    score_end();
    Bytes expected{0};
    for (int p = -64; p <= 63; ++p)
        expected.insert(expected.end(), {20, static_cast<std::uint8_t>((p & 0x7F) | 0x80)});
    expected.insert(expected.end(), {255, 255});
    ASSERT_EQ(expected.size(), 259u);
    EXPECT_EQ(score_bytes(259), expected);
    Walk w = walk_score();
    EXPECT_TRUE(w.reached_end);
    // One delay byte and 128 pairs fill indexes 0 to 256, the group closes at 257 and the end mark
    // is at 258. The pitch byte 255 that -1 gives must not stop the walk earlier.
    EXPECT_EQ(w.end_index, 258);
    EXPECT_EQ(w.sent.size(), 128u);
}

TEST_F(ScoreTest, TwoVoiceExampleAndItsListing) {
    write_two_voice_example();
    EXPECT_EQ(score_bytes(23), (Bytes{0,  20,  60, 20, 48,  255, 12, 20, 176, 255, 4,  20,
                                      50, 255, 4,  20, 188, 255, 8,  20, 178, 255, 255}));
    show_score();
    EXPECT_EQ(console.take(),
              "[0] 0: 20+60 20+48 \n[6] 12: 20-48 \n[10] 4: 20+50 \n[14] 4: 20-60 \n"
              "[18] 8: 20-50 \n[22] 255: end of music\n");
}

TEST_F(ScoreTest, WaitingKeyEndsTheListingAfterTheCurrentGroup) {
    write_two_voice_example();
    console.keys = "q";
    show_score();
    EXPECT_EQ(console.take(), "[0] 0: 20+60 20+48 \n");
    // The listing takes the key it found waiting, so it is not left for a later reader.
    EXPECT_EQ(console.keys, "");
}

TEST_F(ScoreTest, ListingStopsAtTheTablesEnd) {
    // No end mark anywhere, and the last pair would run past the table.
    std::memset(score, 1, SCORE_SIZE);
    // Pairs start at odd indexes, so the last whole one is at 9997; the one at 9999 has no second
    // byte inside the table and is left out.
    show_score();
    std::string out = console.take();
    EXPECT_EQ(out.substr(0, 14), "[0] 1: 1+1 1+1");
    EXPECT_TRUE(out.ends_with(" 1+1 1+1 \n\nLarger that buffer.\n")) << out.substr(out.size() - 40);
    EXPECT_EQ(out.find("[", 1), std::string::npos); // one group, 4,999 pairs shown
    // A group closed by the table's last byte.
    std::memset(score, 0, SCORE_SIZE);
    // Index 9999 is odd, where a tag would stand, so this byte does close the group; the next
    // group would start at 10,000, past the table.
    score[SCORE_SIZE - 1] = END_BYTE;
    show_score();
    out = console.take();
    EXPECT_TRUE(out.ends_with(" 0+0 0+0 \n\nLarger that buffer.\n")) << out.substr(out.size() - 40);
    EXPECT_EQ(out.find("[", 1), std::string::npos);
}

// A delay the byte cannot hold goes on in groups without pairs: the next pair still goes
// out exactly delay + 1 ticks after the one before.
TEST_F(ScoreTest, LongDelaysKeepTheirTime) {
    // The totals lie around the points where another group is needed. For 300 the bytes become 254
    // and 45, which cost 255 + 46 = 301 ticks.
    for (int total : {96, 254, 255, 256, 300, 509, 510, 511, 1000, 5000}) {
        score_reset();
        score_note_on(EVENT_TAG, 60);
        // Pieces of at most 96 make the delay byte overflow across calls, not just within one.
        for (int left = total; left > 0; left -= 96)
            score_delay(static_cast<std::int16_t>(left < 96 ? left : 96));
        score_note_on(EVENT_TAG, 62);
        score_end();
        Walk w = walk_score();
        ASSERT_TRUE(w.reached_end) << total;
        ASSERT_EQ(w.sent.size(), 2u);
        EXPECT_EQ(w.sent[1].tick - w.sent[0].tick, static_cast<std::uint32_t>(total + 1)) << total;
        // No delay byte was taken for the end mark: the walk ends where score_end put it.
        EXPECT_EQ(w.end_index, write_p + 1) << total;
    }
}

TEST_F(ScoreTest, ATooLongScoreEndsInsideTheTable) {
    score_reset();
    for (int i = 0; i < 3000; ++i) {
        score_delay(1);
        score_note_on(EVENT_TAG, static_cast<std::int16_t>(i));
        score_note_off(EVENT_TAG, static_cast<std::int16_t>(i));
    }
    score_end();
    EXPECT_EQ(output(), "Score too long...\n");
    Walk w = walk_score();
    ASSERT_TRUE(w.reached_end);
    EXPECT_LE(w.end_index, SCORE_SIZE - 1);
    EXPECT_EQ(score[w.end_index - 1], END_BYTE);
    // The first round takes 4 bytes after the opening delay byte and each later one 6, so 1,666
    // rounds end at write_p 9995. The next delay still fits and moves it to 9997, but a pair there
    // would leave no room for the two closing bytes.
    EXPECT_EQ(w.sent.size(), 2u * 1666);
    // What follows goes nowhere until the next score.
    score_note_on(EVENT_TAG, 1);
    score_delay(5);
    score_end();
    EXPECT_EQ(output(), "");
    EXPECT_EQ(walk_score().end_index, w.end_index);
    score_reset();
    score_end();
    EXPECT_EQ(score_bytes(3), (Bytes{0, 255, 255}));
}

// The length the progress line shows is the tick on which the sequencer meets the end.
TEST_F(ScoreTest, LengthIsTheTickThatMeetsTheEnd) {
    struct Case {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"only the end", [] {}},
        {"one group", [this] { score_note_on(EVENT_TAG, 1); }},
        {"delays",
         [this] {
             score_delay(3);
             score_note_on(EVENT_TAG, 1);
             score_delay(7);
             score_note_off(EVENT_TAG, 1);
         }},
        {"a delay past one byte",
         [this] {
             score_note_on(EVENT_TAG, 2);
             score_delay(600);
             score_note_off(EVENT_TAG, 2);
             score_delay(5);
         }},
        {"a pitch byte of 255",
         [this] {
             score_note_on(EVENT_TAG, 127);
             score_note_off(EVENT_TAG, 127);
             score_delay(2);
             score_note_on(EVENT_TAG, 3);
         }},
    };
    for (const auto& c : cases) {
        score_reset();
        c.write();
        score_end();
        Walk w = walk_score();
        ASSERT_TRUE(w.reached_end) << c.what;
        EXPECT_EQ(score_ticks(), w.end_tick) << c.what;
        // The groups with their ticks, as the other walks over a table take them.
        std::vector<std::uint32_t> ticks;
        std::vector<Sent> sent;
        TimedGroups groups(score, SCORE_SIZE);
        for (TimedGroup g; groups.next(g);) {
            ticks.push_back(g.tick);
            for (int k = g.first; k < g.end; k += 2)
                sent.push_back({g.tick, score[k], score[k + 1]});
        }
        EXPECT_TRUE(groups.ended()) << c.what;
        EXPECT_EQ(ticks, w.group_ticks) << c.what;
        EXPECT_EQ(sent, w.sent) << c.what;
    }
}

// A table cut off inside a group (a copy of one, say): its whole pairs are played, the cut
// pair never, and the walk ends without an end mark.
TEST(TimedGroups, ACutPairIsNeverPlayed) {
    struct Case {
        std::vector<std::uint8_t> table;
        std::vector<std::vector<int>> groups; // tick, first, end
        bool ended;
    } cases[] = {
        {{0, 20, 5, 20}, {{1, 1, 3}}, false},
        {{2, 20, 5, 20, 6}, {{3, 1, 5}}, false},
        {{2, 20, 5, END_BYTE, 4, END_BYTE, END_BYTE}, {{3, 1, 3}, {8, 5, 5}}, true},
        {{1}, {{2, 1, 1}}, false},
        {{}, {}, false},
    };
    for (const auto& c : cases) {
        TimedGroups groups(c.table.data(), static_cast<int>(c.table.size()));
        std::vector<std::vector<int>> got;
        for (TimedGroup g; groups.next(g);)
            got.push_back({static_cast<int>(g.tick), g.first, g.end});
        EXPECT_EQ(got, c.groups) << c.table.size();
        EXPECT_EQ(groups.ended(), c.ended) << c.table.size();
    }
}

} // namespace

} // namespace core
