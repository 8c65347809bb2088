#include "builder/builder.h"

#include "builder/phrase.h"
#include "builder/test_support.h"

namespace core {

using namespace qvtest;

namespace {

class ArrangeTest : public BuilderTest {
  protected:
    // Phrase 0 is one note, code 28 (pitch 0 at transposition 0), duration code 3.
    std::string run(const Bytes& voice0, const Bytes& others = {}, std::int16_t debugging = 1) {
        Bytes f = cat({phrase_record(0, {28, 3}), voice_record(0, voice0), others, {0xFF}});
        console.keys = "n";
        EXPECT_EQ(parse(f, debugging), 0);
        std::string out = output();
        if (debugging) {
            // From the arrangement on: behind the parser's prompt.
            std::size_t at = out.find("     Parsing voice 0\n");
            EXPECT_NE(at, std::string::npos);
            out.erase(0, at);
        }
        return out;
    }
    static std::string empty_voices(int from) {
        std::string s;
        for (int v = from; v < 4; ++v)
            s += "     Parsing voice " + std::to_string(v) + "\n[ 1] End of Voice\n";
        return s;
    }
    int entries(int v) const { return (voice_last[v] - voice_start[v] + 1) / 2; }
};

TEST_F(ArrangeTest, CountedLoopWithTransposition) {
    std::string out = run({6, 2, 2, 0, 3, 133, 1, 2});
    EXPECT_EQ(out, "     Parsing voice 0\n"
                   "[ 1] Count 2\n"
                   "[ 2] Play phrase 0\nvphrase(0, 0):\n2 notes in phrase 0.\n"
                   "[ 3] Transpose -5 to -5\n"
                   "[ 4] (1)Go to 2\n"
                   "[ 2] Play phrase 0\nvphrase(-5, 0):\n2 notes in phrase 0.\n"
                   "[ 3] Transpose -5 to -10\n"
                   "[ 4] (0)Go to 2\n"
                   "[ 2] Play phrase 0\nvphrase(-10, 0):\n2 notes in phrase 0.\n"
                   "[ 3] Transpose -5 to -15\n"
                   "[ 4] Don't go to 2\n"
                   "[ 5] End of Voice\n" +
                       empty_voices(1) +
                       "Voice [0]    6 bytes\nVoice [1]    0 bytes\nVoice [2]    0 bytes\nVoice "
                       "[3]    0 bytes\n");
    EXPECT_EQ(Bytes(notes, notes + 6), (Bytes{0, 3, 251, 3, 246, 3}));
}

TEST_F(ArrangeTest, WorkedExampleFromParseToScore) {
    console.keys = "n";
    ASSERT_EQ(parse(example_piece(), 1), 0);
    std::string out = output();
    std::string tail =
        "     Parsing voice 0\n[ 1] Play phrase 0\nvphrase(0, 0):\n4 notes in phrase 0.\n"
        "[ 2] End of Voice\n" +
        empty_voices(1) +
        "Voice [0]    4 bytes\nVoice [1]    0 bytes\nVoice [2]    0 bytes\nVoice [3]    0 bytes\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // (0, code 3) then (2, code 3 held): on at 0, off at 4, on at 6, off at 12.
    EXPECT_EQ(score_bytes(17),
              (Bytes{0, 20, 0, 255, 4, 20, 128, 255, 2, 20, 2, 255, 6, 20, 130, 255, 255}));
}

TEST_F(ArrangeTest, LoopsRepeatOnlyWithTheirOwnCount) {
    // Count 3, play, go to the play: four times. Then a second loop without a Count: once.
    run({6, 3, 2, 0, 1, 2, 2, 0, 1, 4}, {}, 0);
    EXPECT_EQ(entries(0), 5);
    // The same second loop with a Count of its own: twice more.
    run({6, 3, 2, 0, 1, 2, 6, 1, 2, 0, 1, 5}, {}, 0);
    EXPECT_EQ(entries(0), 6);
    // A Go to with no Count before it.
    std::string expected = "     Parsing voice 0\n[ 1] Don't go to 1\n[ 2] End of Voice\n";
    EXPECT_EQ(run({1, 1}).substr(0, expected.size()), expected);
}

TEST_F(ArrangeTest, EachVoiceStartsAfreshAndFollowsThePreviousInTheBuffer) {
    // Voice 0 transposes up 5 and leaves a count behind; voice 1 plays at 0, its Go to
    // does not jump, and a Transpose of 128 is a step of 0.
    run({3, 5, 6, 4, 2, 0, 2, 0}, voice_record(1, {3, 128, 2, 0, 1, 1}), 0);
    EXPECT_EQ(voice_start[0], 0);
    EXPECT_EQ(voice_last[0], 3);
    EXPECT_EQ(voice_start[1], 4);
    EXPECT_EQ(voice_last[1], 5);
    EXPECT_EQ(voice_start[2], 6);
    EXPECT_EQ(voice_last[2], 5);
    EXPECT_EQ(voice_last[3], 5);
    EXPECT_EQ(Bytes(notes, notes + 6), (Bytes{5, 3, 5, 3, 0, 3}));
}

TEST_F(ArrangeTest, AnAbsentVoiceIsListedLikeAnEmptyRecord) {
    std::string absent = run({2, 0});
    std::string empty =
        run({2, 0}, cat({voice_record(1, {}), voice_record(2, {}), voice_record(3, {})}));
    EXPECT_EQ(absent, empty);
    EXPECT_EQ(entries(1), 0);
}

TEST_F(ArrangeTest, OtherCommandsAndTheirWarnings) {
    Bytes body{0, 7, 4, 9, 5, 2, 7, 1, 254, 0};
    EXPECT_EQ(run(body, {}, 0), "Unimplemented feature: volume\nError: wierd command byte: 7\n"
                                "Error: wierd command byte: 254\n");
    std::string expected = "     Parsing voice 0\n[ 1] Null\n"
                           "[ 2] Unimplemented feature: volume\nVolume 9\n"
                           "[ 3] Display voice 2\n"
                           "[ 4] Error: wierd command byte: 7\n"
                           "[ 5] Error: wierd command byte: 254\n"
                           "[ 6] End of Voice\n     Parsing voice 1\n";
    EXPECT_EQ(run(body).substr(0, expected.size()), expected);
}

// A Go to that is taken must land on a pair of the record: 1 up to the end mark.
TEST_F(ArrangeTest, AJumpOutsideTheRecordEndsTheVoice) {
    struct Case {
        std::uint8_t target;
        const char* listing;
        int notes_played;
    } cases[] = {
        {0, "[ 2] (0)Go to 0\n[ 0] End of Voice\n", 0},
        {5, "[ 2] (0)Go to 5\n[ 5] End of Voice\n", 0},
        {200, "[ 2] (0)Go to 200\n[200] End of Voice\n", 0},
        {4, "[ 2] (0)Go to 4\n[ 4] End of Voice\n", 0},
        {3,
         "[ 2] (0)Go to 3\n[ 3] Play phrase 0\nvphrase(0, 0):\n2 notes in phrase 0.\n[ 4] End of "
         "Voice\n",
         1},
    };
    for (const auto& c : cases) {
        std::string out = run({6, 1, 1, c.target, 2, 0});
        std::string expected = std::string("     Parsing voice 0\n[ 1] Count 1\n") + c.listing +
                               "     Parsing voice 1\n";
        EXPECT_EQ(out.substr(0, expected.size()), expected) << int(c.target);
        EXPECT_EQ(entries(0), c.notes_played) << int(c.target);
    }
}

TEST_F(ArrangeTest, PairNumbersEndAt255) {
    Bytes body;
    for (int i = 0; i < 254; ++i)
        body.insert(body.end(), {0, 0});
    body.insert(body.end(), {2, 0, 2, 0}); // pairs 255 and 256
    std::string out = run(body);
    EXPECT_NE(out.find("[254] Null\n[255] Play phrase 0\nvphrase(0, 0):\n2 notes in phrase 0.\n"
                       "[ 0] End of Voice\n     Parsing voice 1\n"),
              std::string::npos);
    EXPECT_EQ(entries(0), 1);
}

TEST_F(ArrangeTest, AVoiceThatNeverEndsIsStopped) {
    // Play, then a Count inside the stretch that the Go to jumps back over.
    EXPECT_EQ(run({2, 0, 6, 1, 1, 2}, voice_record(1, {2, 0}), 0),
              "Too many commands in voice 0...\n");
    EXPECT_EQ(entries(0), 1);
    EXPECT_EQ(entries(1), 1);
    Walk w = walk_score();
    ASSERT_TRUE(w.reached_end);
    EXPECT_EQ(w.sent.size(), 4u); // both voices' notes play

    // The same with debugging: the message ends voice 0's listing.
    std::string out = run({2, 0, 6, 1, 1, 2});
    EXPECT_NE(out.find("Count 1\nToo many commands in voice 0...\n     Parsing voice 1\n"),
              std::string::npos);

    // A loop that plays forever fills the note buffer on the way; 2,500 short notes one
    // after another then need more than the score table holds.
    EXPECT_EQ(run({6, 1, 2, 0, 1, 1}, {}, 0),
              "Too many notes...\nToo many commands in voice 0...\nScore too long...\n");
    EXPECT_EQ(note_p, NOTES_SIZE);
}

TEST_F(ArrangeTest, TheWholeBuildIsBounded) {
    // Four voices that never end, each pass playing a phrase of one note and thousands
    // of junk pairs: per voice the command cap alone would let this list hundreds of
    // millions of junk lines.
    Bytes junk{28, 3};
    for (int i = 0; i < 4900; ++i)
        junk.insert(junk.end(), {200, 0});
    const Bytes forever{6, 1, 2, 0, 1, 1}; // Count 1, Play phrase 0, Go to 1
    Bytes f = cat({phrase_record(0, junk),
                   voice_record(0, forever),
                   voice_record(1, forever),
                   voice_record(2, forever),
                   voice_record(3, forever),
                   {0xFF}});
    ASSERT_LT(f.size(), 10000u);

    console.keys = "n";
    ASSERT_EQ(parse(f, 1), 0);
    std::string listing = output();
    const std::string stops = "Too many commands in voice 0...\n     Parsing voice 1\n"
                              "Too many commands in voice 1...\n     Parsing voice 2\n"
                              "Too many commands in voice 2...\n     Parsing voice 3\n"
                              "Too many commands in voice 3...\nVoice [0]";
    EXPECT_NE(listing.find(stops), std::string::npos);
    EXPECT_LT(listing.size(), 4'000'000u);
    Bytes with_listing = score_bytes(SCORE_SIZE);
    int played = entries(0);
    EXPECT_GT(played, 0);
    EXPECT_EQ(entries(1), 0);

    // The bound counts work, not lines: without debugging the same notes and score.
    ASSERT_EQ(parse(f, 0), 0);
    EXPECT_EQ(output(), "Too many commands in voice 0...\nToo many commands in voice 1...\n"
                        "Too many commands in voice 2...\nToo many commands in voice 3...\n");
    EXPECT_EQ(entries(0), played);
    EXPECT_EQ(score_bytes(SCORE_SIZE), with_listing);
    EXPECT_TRUE(walk_score().reached_end);
}

TEST_F(ArrangeTest, TheLongestCountedLoopIsNotStopped) {
    // Count 255, 252 Nulls, Go to 2: 64,770 commands, a voice that ends by itself.
    Bytes body{6, 255};
    for (int i = 0; i < 252; ++i)
        body.insert(body.end(), {0, 0});
    body.insert(body.end(), {1, 2, 2, 0});
    EXPECT_EQ(run(body, {}, 0), "");
    EXPECT_EQ(entries(0), 1);
}

} // namespace

} // namespace core
