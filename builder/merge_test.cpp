#include "builder/builder.h"

#include "builder/phrase.h"
#include "builder/test_support.h"

#include <vector>

namespace core {

using namespace qvtest;

namespace {

using Voice = std::vector<std::pair<std::uint8_t, std::uint8_t>>; // (pitch byte, duration byte)

class MergeTest : public BuilderTest {
  protected:
    // Lays the voices one after another into the note buffer, as the arrangement does,
    // and merges them.
    void merge(const std::vector<Voice>& vs) {
        std::int16_t start[4], last[4];
        int p = 0;
        for (int v = 0; v < 4; ++v) {
            start[v] = static_cast<std::int16_t>(p);
            if (v < static_cast<int>(vs.size()))
                for (auto [pitch, dur] : vs[static_cast<std::size_t>(v)]) {
                    notes[p++] = pitch;
                    notes[p++] = dur;
                }
            last[v] = static_cast<std::int16_t>(p - 1);
        }
        merge_voices(start, last);
    }
};

struct MergeCase {
    const char* what;
    std::vector<Voice> voices;
    Bytes score;
};
// Named by itself: the test's name and a failure show the case, not its raw bytes.
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.what;
}

class MergeCaseTest : public MergeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeCaseTest, WritesTheScore) {
    merge(GetParam().voices);
    EXPECT_EQ(score_bytes(static_cast<int>(GetParam().score.size())), GetParam().score);
    EXPECT_EQ(write_p + 2u, GetParam().score.size());
    EXPECT_EQ(output(), "");
}

constexpr std::uint8_t G = NO_GAP;

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCaseTest,
    ::testing::Values(
        MergeCase{"fourEmptyVoices", {}, {0, 255, 255}},
        MergeCase{"oneShortNote", {{{60, 0}}}, {0, 20, 60, 255, 1, 20, 188, 255, 255}},
        MergeCase{"heldThenNext",
                  {{{60, 7 | G}, {62, 7}}},
                  {0, 20, 60, 255, 24, 20, 188, 20, 62, 255, 20, 20, 190, 255, 255}},
        MergeCase{"fourAtOnce",
                  {{{60, 6}}, {{61, 6}}, {{62, 6}}, {{63, 6}}},
                  {0,  20,  60, 20,  61, 20,  62, 20,  63,  255, 12,
                   20, 188, 20, 189, 20, 190, 20, 191, 255, 255}},
        MergeCase{"restBetween",
                  {{{60, 5}, {128, 5}, {62, 5}}},
                  {0, 20, 60, 255, 9, 20, 188, 255, 15, 20, 62, 255, 9, 20, 190, 255, 255}},
        MergeCase{"twoRestsOnly", {{{128, 11}, {128, 11}}}, {186, 255, 255}},
        MergeCase{"samePitchTwoVoices",
                  {{{60, 6}}, {{60, 6}}},
                  {0, 20, 60, 20, 60, 255, 12, 20, 188, 20, 188, 255, 255}},
        MergeCase{"pitchMinusFive", {{{251, 6}}}, {0, 20, 123, 255, 12, 20, 251, 255, 255}},
        MergeCase{"twoVoiceExample",
                  {{{60, 7}}, {{48, 6}, {50, 6}}},
                  {0,  20,  60, 20, 48,  255, 12, 20, 176, 255, 4,  20,
                   50, 255, 4,  20, 188, 255, 8,  20, 178, 255, 255}},
        MergeCase{
            "laterVoiceStartsAlone", {{}, {}, {{40, 2}}}, {0, 20, 40, 255, 2, 20, 168, 255, 255}},
        // Duration codes past the tables: the entry is dropped, whatever else its byte holds.
        MergeCase{"codesPastTheTablesAreDropped",
                  {{{60, 12}, {61, 127 | G}, {62, 0}, {63, 100}}, {{64, 12}}},
                  {0, 20, 62, 255, 1, 20, 190, 255, 255}},
        MergeCase{"restEndsTheScore",
                  {{{60, 0}, {128, 4}}},
                  {0, 20, 60, 255, 1, 20, 188, 255, 6, 255, 255}}),
    [](const auto& p) { return std::string(p.param.what); });

// Times beyond 32,767 ticks still come in true order: voice 1's note, 96 ticks before
// voice 0's, goes out first, each on its exact tick.
TEST_F(MergeTest, LongPiecesStayInTimeOrder) {
    Voice v0(350, {128, 11}), v1(349, {128, 11});
    v0.push_back({60, 0}); // at 33,600
    v1.push_back({50, 0}); // at 33,504
    merge({v0, v1});
    Walk w = walk_score();
    ASSERT_TRUE(w.reached_end);
    EXPECT_EQ(w.sent, (std::vector<Sent>{
                          {33505, 20, 50}, {33507, 20, 178}, {33603, 20, 60}, {33605, 20, 188}}));
}

TEST_F(MergeTest, RestsLongerThanADelayByteKeepTheirTime) {
    // A note of code 9 (43 ticks sounding, 5 silent), 300 ticks of rests, a note: more
    // time without pairs than one delay byte holds.
    merge({{{60, 9}, {128, 11}, {128, 11}, {128, 11}, {128, 5}, {62, 0}}});
    Walk w = walk_score();
    ASSERT_TRUE(w.reached_end);
    ASSERT_EQ(w.sent.size(), 4u);
    // 60: on at 0, off at 43; 62: on at 48 + 300 = 348.
    EXPECT_EQ(w.sent[0].tick, 1u);
    EXPECT_EQ(w.sent[1].tick - w.sent[0].tick, 44u);
    EXPECT_EQ(w.sent[2].tick - w.sent[1].tick, 348u - 43u + 1u);
    EXPECT_EQ(w.sent[2].pitch, 62);
}

} // namespace

} // namespace core
