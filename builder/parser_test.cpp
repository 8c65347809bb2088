/*
 * Runs parse on files held as byte strings and checks its return value, the text it prints and the
 * positions it leaves in phrases, voices, misc_p and end_p. A worked example fixes the debugging
 * listing, two tables hold refused and accepted files, and the rest cover state left by an earlier
 * parse, the raw byte dump and random input. Keys for the prompt must be in console.keys before
 * the parse. output() hands over the text printed since its last call, so a bare call drops it.
 */
#include "builder/builder.h"

#include "builder/records.h"
#include "builder/score.h"
#include "builder/test_support.h"

#include <random>

namespace core {

using namespace qvtest;

namespace {

class ParserTest : public BuilderTest {};

// Table entries are body positions, two past the record mark: phrase 0 is marked at 0 and listed
// at 2, voice 1 is marked at 19 and listed at 21, which is already its end mark.
const char* const example_listing = "Parsing music file.\n"
                                    "Phrase 0\n"
                                    "Arrange Voice 0\n"
                                    "Miscellaneous Information Record\n"
                                    "Arrange Voice 1\n"
                                    "Arrange Voice 2\n"
                                    "Arrange Voice 3\n"
                                    "End at 28\n"
                                    "Misc record: 14\n"
                                    "voice 0: 9\n"
                                    "voice 1: 21\n"
                                    "voice 2: 24\n"
                                    "voice 3: 27\n"
                                    "phrase 0: 2\n"
                                    "phrase 1 undefined\n"
                                    "phrase 2 undefined\n"
                                    "phrase 3 undefined\n"
                                    "phrase 4 undefined\n"
                                    "phrase 5 undefined\n"
                                    "phrase 6 undefined\n"
                                    "phrase 7 undefined\n"
                                    "phrase 8 undefined\n"
                                    "phrase 9 undefined\n"
                                    "Type SPACE BAR to see raw bytes, anything else to skip\n";

// The end byte at 28 is the limit and isn't dumped, so the last row holds eight values, 20 to 27,
// though its label still says 29. Its line break is the one printed after the loop.
const char* const example_dump = "Type any key to stop this\n"
                                 "[   0 -    9]  170   0  28   3  32 131 255 170  20   2\n"
                                 "[  10 -   19]    0 255 170 128   0   0   0   0   0 170\n"
                                 "[  20 -   29]   22 255 170  24 255 170  26 255\n";

TEST_F(ParserTest, WorkedExampleListsRecordsTablesAndRawBytes) {
    console.keys = " ";
    ASSERT_EQ(parse(example_piece(), 1), 0);
    std::string out = output();
    std::string expected = std::string(example_listing) + example_dump + "     Parsing voice 0\n";
    EXPECT_EQ(out.substr(0, expected.size()), expected);

    EXPECT_EQ(phrases[0], 2);
    for (int n = 1; n < 10; ++n)
        EXPECT_EQ(phrases[n], 0) << n;
    EXPECT_EQ(voices[0], 9);
    EXPECT_EQ(voices[1], 21);
    EXPECT_EQ(voices[2], 24);
    EXPECT_EQ(voices[3], 27);
    EXPECT_EQ(misc_p, 14);
    EXPECT_EQ(end_p, 28);
}

TEST_F(ParserTest, ListingFlushesBeforeThePromptIsAnswered) {
    // What was flushed by the time the key is read: the whole listing and its prompt.
    struct Watcher : fakes::ScriptedConsole {
        std::string seen_at_key;
        // Copies what has reached the console at the moment the answer is asked for; text still
        // buffered by then would be missing.
        int read_key() override {
            seen_at_key = out;
            return ScriptedConsole::read_key();
        }
    } watcher;
    watcher.keys = "n";
    the_console = &watcher;
    ASSERT_EQ(parse(example_piece(), 1), 0);
    EXPECT_EQ(watcher.seen_at_key, example_listing);
    // Pushes out arranging text that may still be buffered. The 20 below is the length of "
    // Parsing voice 0".
    out_flush();
    // Any other key skips the dump.
    EXPECT_EQ(watcher.out.substr(0, watcher.seen_at_key.size() + 20),
              std::string(example_listing) + "     Parsing voice 0");
}

TEST_F(ParserTest, WithoutDebuggingASoundFileSaysNothing) {
    ASSERT_EQ(parse(example_piece(), 0), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(console.reads, 0);
}

// A refused file: the message with debugging off, and with it on, after
// "Parsing music file.", the records named before the faulty one's body is judged (so the
// listing ends with the faulty record's own line and the reason; nothing is listed or
// offered after it).
struct Refusal {
    const char* what;
    Bytes bytes;
    const char* message;
    // Lines for the records up to the faulty one; empty when the walk fails before it meets a
    // record of a known kind.
    const char* named;
};
// Named by itself: the test's name and a failure show the case, not its raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.what;
}

class RefusalTest : public BuilderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, IsReportedWhateverDebuggingSays) {
    const Refusal& r = GetParam();
    EXPECT_EQ(parse(r.bytes, 0), -1);
    EXPECT_EQ(output(), r.message);
    EXPECT_EQ(console.reads, 0);
}

// A refusal returns before the tables are listed and the dump is offered, so no key is read even
// with debugging on.
TEST_P(RefusalTest, NamesTheRecordThenTheFault) {
    const Refusal& r = GetParam();
    EXPECT_EQ(parse(r.bytes, 1), -1);
    EXPECT_EQ(output(), std::string("Parsing music file.\n") + r.named + r.message);
    EXPECT_EQ(console.reads, 0);
}

// An unknown type is reported with its lowest bit cleared, so 31 gives 30 and 255 gives 254. An
// 0xFF ends a phrase or arrangement only in the first place of a pair: in durationFFIsNoEnd it's
// the duration of code 0x1C, in arrangeOperandFF the operand of command 6, so both bodies run out.
// An information record has five body bytes, then a record mark or the end of the data;
// miscThenEndByte has the end byte there and is refused.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    ::testing::Values(
        Refusal{"type31", {0xAA, 31, 0xFF, 0xFF}, "Wierd record: 30.\n", ""},
        Refusal{"type255", {0xAA, 255, 0xFF, 0xFF}, "Wierd record: 254.\n", ""},
        Refusal{"type28", {0xAA, 28, 0xFF}, "Wierd record: 28.\n", ""},
        Refusal{"type130", {0xAA, 130, 0, 0, 0, 0, 0, 0xAA, 0, 0xFF}, "Wierd record: 130.\n", ""},
        Refusal{"zeroByte", {0x00, 0xAA, 0x00, 0xFF}, "Bad end-of-file 0\n", ""},
        Refusal{
            "badMarkLater", {0xAA, 0x00, 0xFF, 0x55, 0xFF}, "Bad end-of-file 85\n", "Phrase 0\n"},
        Refusal{"markInLastByte", {0xAA}, "No end of record\n", ""},
        Refusal{"phraseRunsOut", {0xAA, 0x00, 0x1C, 0x03}, "No end of record\n", "Phrase 0\n"},
        Refusal{"laterPhraseRunsOut",
                {0xAA, 0x16, 0xFF, 0xAA, 0x03, 0x1C, 0x03, 0x1C},
                "No end of record\n",
                "Arrange Voice 1\nPhrase 1\n"},
        Refusal{"phraseOddLength", {0xAA, 0x00, 0x1C}, "No end of record\n", "Phrase 0\n"},
        Refusal{"durationFFIsNoEnd", {0xAA, 0x00, 0x1C, 0xFF}, "No end of record\n", "Phrase 0\n"},
        Refusal{"arrangeRunsOut",
                {0xAA, 0x14, 0x02, 0x00},
                "No end to Arrange record\n",
                "Arrange Voice 0\n"},
        Refusal{"arrangeOperandFF",
                {0xAA, 0x1B, 0x06, 0xFF},
                "No end to Arrange record\n",
                "Arrange Voice 3\n"},
        Refusal{"miscThenEndByte",
                {0xAA, 0x80, 0, 0, 0, 0, 0, 0xFF},
                "Misc. record has wrong length.\n",
                "Miscellaneous Information Record\n"},
        Refusal{"miscTooShort",
                {0xAA, 0x81, 0, 0, 0, 0},
                "Misc. record has wrong length.\n",
                "Miscellaneous Information Record\n"},
        Refusal{
            "weirdAfterPhrase", {0xAA, 0x00, 0xFF, 0xAA, 31}, "Wierd record: 30.\n", "Phrase 0\n"},
        Refusal{
            "badMarkAfterPhrase", {0xAA, 0x00, 0xFF, 0x12}, "Bad end-of-file 18\n", "Phrase 0\n"},
        Refusal{"firstFaultWins",
                {0xAA, 0x00, 0xFF, 0x01, 0xAA, 31},
                "Bad end-of-file 1\n",
                "Phrase 0\n"}),
    [](const auto& p) { return std::string(p.param.what); });

struct Accepted {
    const char* what;
    Bytes bytes;
};
void PrintTo(const Accepted& a, std::ostream* os) {
    *os << a.what;
}

class AcceptedTest : public BuilderTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(AcceptedTest, ParsesAndBuildsAScore) {
    EXPECT_EQ(parse(GetParam().bytes, 0), 0);
    EXPECT_EQ(output(), "");
    Walk w = walk_score();
    EXPECT_TRUE(w.reached_end);
}

// The end byte is optional: phraseEndIsLastByte stops after the phrase's own end mark. Nothing
// behind an end byte is looked at, or the 0x00 in garbageBehindEnd would be refused as a bad mark.
// In durationFF the three 0xFF bytes are a duration, the phrase's end and the file's end. An
// information record's body goes by length, so 0xFF means nothing special in it.
INSTANTIATE_TEST_SUITE_P(
    Files, AcceptedTest,
    ::testing::Values(Accepted{"empty", {}}, Accepted{"justEndByte", {0xFF}},
                      Accepted{"garbageBehindEnd", {0xFF, 0x00, 0x13, 0xAA}},
                      Accepted{"phraseEndIsLastByte", {0xAA, 0x00, 0x1C, 0x03, 0xFF}},
                      Accepted{"emptyBody", {0xAA, 0x01, 0xFF, 0xFF}},
                      Accepted{"durationFF", {0xAA, 0x00, 0x1C, 0xFF, 0xFF, 0xFF}},
                      Accepted{"miscEndsTheData", {0xAA, 0x80, 0, 0, 0, 0, 0}},
                      Accepted{"miscBodyFFThenRecord",
                               {0xAA, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x00, 0xFF, 0xFF}}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(ParserTest, EmptyAndEndByteOnlyFilesLeaveEveryTableEmpty) {
    // Fills the tables first, so that the zeros checked below come from the reset in parse_music
    // and not from a fresh Builder.
    ASSERT_EQ(parse(example_piece()), 0);
    for (const Bytes& f : {Bytes{}, Bytes{0xFF}}) {
        ASSERT_EQ(parse(f), 0);
        for (auto p : phrases)
            EXPECT_EQ(p, 0);
        for (auto v : voices)
            EXPECT_EQ(v, 0);
        EXPECT_EQ(misc_p, 0);
        EXPECT_EQ(end_p, f.empty() ? END_P_NONE : 0);
    }
    console.keys = " ";
    ASSERT_EQ(parse({0xFF}, 1), 0);
    EXPECT_EQ(output().substr(0, 44), "Parsing music file.\nEnd at 0\nMisc record: 0\n");
}

TEST_F(ParserTest, LaterRecordOfTheSameKindReplacesTheEarlierOne) {
    // Type bytes 6 and 7 both make phrase 3; 20 and 21 both make voice 0.
    ASSERT_EQ(parse({0xAA, 6, 0xFF, 0xAA, 7, 0xFF, 0xAA, 21, 0xFF, 0xAA, 20, 0xFF, 0xFF}), 0);
    // The second phrase record starts at 3, so its body is at 5; the fourth record starts at 9,
    // which puts voice 0 at 11. File order decides, not the type byte.
    EXPECT_EQ(phrases[3], 5);
    EXPECT_EQ(voices[0], 11);
}

TEST_F(ParserTest, ListingAndDumpShowOnlyTheFileBeingParsed) {
    console.keys = " ";
    ASSERT_EQ(parse(example_piece(), 1), 0);
    output();
    // No information record and no end byte: the earlier file's positions don't show.
    console.keys = " ";
    // With no end byte the dump's limit is the length, 5. Were end_p still 28 from the example,
    // the dump would run past this buffer.
    ASSERT_EQ(parse({0xAA, 0x00, 0x1C, 0x03, 0xFF}, 1), 0);
    std::string out = output();
    EXPECT_NE(out.find("Misc record: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Type any key to stop this\n[   0 -    9]  170   0  28   3 255\n     "
                       "Parsing voice 0\n"),
              std::string::npos)
        << out;
}

TEST_F(ParserTest, DumpOfTenBytesEndsWithAnEmptyLine) {
    console.keys = " ";
    // Two records of five bytes put the end byte at 10. Byte 9 completes a row and breaks the
    // line, and the break after the loop then leaves the empty line.
    ASSERT_EQ(parse(cat({phrase_record(0, {28, 3}), phrase_record(1, {28, 3}), {0xFF}}), 1), 0);
    EXPECT_NE(output().find("Type any key to stop this\n"
                            "[   0 -    9]  170   0  28   3 255 170   2  28   3 255\n"
                            "\n"
                            "     Parsing voice 0\n"),
              std::string::npos);
}

TEST_F(ParserTest, WaitingKeyStopsTheDumpAndIsConsumed) {
    // The space opens the dump, and the x is already waiting when the loop looks for a key before
    // byte 0, so no label or value is printed.
    console.keys = " x";
    ASSERT_EQ(parse(example_piece(), 1), 0);
    std::string out = output();
    EXPECT_NE(out.find("Type any key to stop this\n\n     Parsing voice 0\n"), std::string::npos)
        << out;
    EXPECT_EQ(console.keys, "");
    EXPECT_EQ(console.reads, 2);
}

// Random byte strings, leaning towards the bytes that steer the walk. Each lives in a
// buffer of its own exact size: the sanitizer build catches any read behind it.
TEST_F(ParserTest, RandomBytesNeverLeadOutsideTheData) {
    std::mt19937 rng(20240611);
    const std::uint8_t steering[] = {0xAA, 0xFF, 0x00, 0x14, 0x80, 0x02, 0x01, 0x06, 0x1C};
    for (int round = 0; round < 4000; ++round) {
        int length = static_cast<int>(rng() % 48);
        Bytes bytes(static_cast<std::size_t>(length));
        for (auto& b : bytes)
            b = rng() % 3 ? steering[rng() % sizeof steering] : static_cast<std::uint8_t>(rng());
        // A file whose first byte is neither 0xAA nor 0xFF is refused at once, so about half of
        // the longer ones get a record mark to carry the walk further.
        if (length >= 2 && rng() % 2) bytes[0] = 0xAA;
        std::int16_t debugging = static_cast<std::int16_t>(round % 2);
        // Set anew each round, since a refused file leaves its key unread. The space makes the
        // dump run, which puts its indexing under test too.
        console.keys = debugging ? " " : "";
        std::int16_t r = parse(bytes, debugging);
        ASSERT_TRUE(r == 0 || r == -1) << round;
        if (r == 0) {
            ASSERT_TRUE(walk_score().reached_end) << round;
        }
        output();
    }
}

} // namespace

} // namespace core
