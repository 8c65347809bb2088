// The music text form: what the assembler makes of a text, what it refuses and where, and
// that disassembling and assembling again gives back every file the player accepts.
#include "testing/helpers.h"
#include "tools/text/music_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Cases are named by their place in the table; a failure prints the case itself.
const auto by_index = [](const auto& info) { return std::to_string(info.index); };

std::string text_of(const Bytes& b) {
    return musictext::disassemble(b).text;
}

// Returns the bytes even after an error, because a fatal assertion cannot be used in a function
// that returns a value. The caller's comparison then fails as well.
Bytes assemble_ok(const std::string& text) {
    auto a = musictext::assemble(text);
    std::string errors;
    for (const auto& e : a.errors)
        errors += std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.text + "\n";
    EXPECT_TRUE(a.errors.empty()) << errors << "in:\n" << text;
    return a.bytes;
}

using fakes::read_bytes;

// ------------------------------------------------------------------ encodings

struct Encoding {
    const char* text;
    Bytes bytes;
};
// GoogleTest finds this by argument type and uses it to describe a failing case; the string
// printer shows line breaks as escapes, so the text stays on one line.
void PrintTo(const Encoding& e, std::ostream* os) {
    *os << testing::PrintToString(std::string(e.text));
}

// One fixture serves the three tables below, which differ only in the part of the text form they
// cover.
class Encodes : public testing::TestWithParam<Encoding> {};

TEST_P(Encodes, TextGivesTheseBytes) {
    EXPECT_EQ(assemble_ok(GetParam().text), GetParam().bytes);
}

// Phrase bodies are wrapped in "phrase 0 ... end", voice bodies in "voice 0 ... end".
Bytes ph(Bytes body) {
    // 0xAA opens a record and the next byte is its type, here 0 for phrase 0. The body is copied
    // unchecked, so a case can hold any pairs.
    Bytes b{0xAA, 0x00};
    b.insert(b.end(), body.begin(), body.end());
    b.push_back(0xFF);
    return b;
}
Bytes vc(Bytes body) {
    // Voice types start at 20, which is 0x14, so this is voice 0.
    Bytes b{0xAA, 0x14};
    b.insert(b.end(), body.begin(), body.end());
    b.push_back(0xFF);
    return b;
}

// A note code is four times the scale step above C3, plus 0 for no accidental, 1 for sharp, 2 for
// flat or 3 for natural. For bb4 the step is 7 + 6 = 13, so the code is 52 + 2 = 54. NO_GAP adds
// 128 to the duration: 1/8 is 6 and becomes 0x86.
INSTANTIATE_TEST_SUITE_P(
    Notes, Encodes,
    testing::Values(
        Encoding{"phrase 0\nC4 1/8\nend", ph({28, 6})}, // middle C
        Encoding{"phrase 0\nC3 1/64\nC#3 1/64\nCb3 1/64\nCn3 1/64\nend",
                 ph({0, 0, 1, 0, 2, 0, 3, 0})},
        Encoding{"phrase 0\nB5 1/2.\nB#5 1/2\nC6 1/4\nCb6 1/4.\nend",
                 ph({80, 11, 81, 10, 84, 8, 86, 9})},
        Encoding{"phrase 0\nbb4 1/16\ne4 4\nend",
                 ph({54, 4, 36, 4})}, // lower-case letters, code by number
        Encoding{"phrase 0\nrest 1/32. NO_GAP\nG4 1/8 NO_GAP\nend", ph({85, 0x83, 44, 0x86})},
        Encoding{"phrase 0\nA4 127\nA4 12\nend", ph({48, 127, 48, 12})},
        Encoding{"phrase 0\nraw 127 0\nraw 200 255\nraw 28 3\nend", ph({127, 0, 200, 255, 28, 3})},
        Encoding{"phrase 0\n[1] C4 1/8\n[2] end", ph({28, 6})}),
    by_index);

// A goto holds the number of a pair, counted from 1. In the case with "top" the label names the
// second pair, so the goto becomes 1, 2. A downward transpose adds 128 to the amount: -5 is 133
// and -0 is 128.
INSTANTIATE_TEST_SUITE_P(
    Commands, Encodes,
    testing::Values(
        Encoding{"voice 0\nnull\nnull 9\nplay 3\nvolume 0x7f\ndisplay 255\ncount 0\nend",
                 vc({0, 0, 0, 9, 2, 3, 4, 127, 5, 255, 6, 0})},
        Encoding{"voice 0\ntranspose 5\ntranspose +5\ntranspose -5\ntranspose -0\ntranspose "
                 "+0\ntranspose -127\nend",
                 vc({3, 5, 3, 5, 3, 133, 3, 128, 3, 0, 3, 255})},
        Encoding{"voice 0\ncount 2\ntop: play 0\ntranspose -5\ngoto top\nend",
                 vc({6, 2, 2, 0, 3, 133, 1, 2})},
        // A label on a line of its own names the next pair; forward labels and a label
        // on the end mark work too.
        Encoding{"voice 0\ngoto last\nagain:\nplay 1\ngoto again\nlast: end",
                 vc({1, 4, 2, 1, 1, 2})},
        Encoding{"voice 0\n[1] raw 7 1\n[2] raw 254 0\n[3] goto 0\n[4] goto 200\n[5] end",
                 vc({7, 1, 254, 0, 1, 0, 1, 200})}),
    by_index);

// Phrase n has type 2n and voice n has type 20 + 2n, so phrase 9 is 18 and voice 1 is 22; a type
// clause picks the odd neighbour. No end byte is added unless the text says eof, which is why an
// empty text gives an empty file. Keywords may be in capitals, and lines may end in a carriage
// return.
INSTANTIATE_TEST_SUITE_P(
    Records, Encodes,
    testing::Values(
        Encoding{"", {}}, Encoding{"; only a comment\n\n", {}}, Encoding{"eof", {0xFF}},
        Encoding{"eof\nbytes 1 0x02 255\nbytes 170", {0xFF, 1, 2, 255, 170}},
        Encoding{
            "phrase 3 type 7\nend\nvoice 3 type 27\nend\nmisc 1 2 3 4 255 type 129\nphrase 9\nend",
            {0xAA, 7, 0xFF, 0xAA, 27, 0xFF, 0xAA, 129, 1, 2, 3, 4, 255, 0xAA, 18, 0xFF}},
        Encoding{"voice 1\nend\nmisc 0 0 0 0 0", {0xAA, 22, 0xFF, 0xAA, 128, 0, 0, 0, 0, 0}},
        Encoding{"PHRASE 0 ; comment\r\n  C4 1/8   ; trailing comment\r\nEND\r\n", ph({28, 6})},
        // The worked example of a small file: phrase 0, voice 0, misc, voices 1 to 3.
        Encoding{"phrase 0\nC4 1/32.\nD4 1/32. NO_GAP\nend\nvoice 0\nplay 0\nend\nmisc 0 0 0 0 0\n"
                 "voice 1\nend\nvoice 2\nend\nvoice 3\nend\neof\n",
                 {0xAA, 0x00, 0x1C, 0x03, 0x20, 0x83, 0xFF, 0xAA, 0x14, 0x02,
                  0x00, 0xFF, 0xAA, 0x80, 0,    0,    0,    0,    0,    0xAA,
                  0x16, 0xFF, 0xAA, 0x18, 0xFF, 0xAA, 0x1A, 0xFF, 0xFF}}),
    by_index);

TEST(NoteNames, EveryNoteCodeHasTheNameOfItsPitch) {
    // Pitch 0 is middle C, code 28; sharps one up, flats one down.
    EXPECT_EQ(musictext::note_name(28), "C4");
    EXPECT_EQ(core::note_pitch(28), 0);
    for (int code = 0; code <= 86; ++code) {
        // Code 85 is where C#6 would fall, but the format uses it for the rest, so it has no note
        // name.
        if (code == 85) continue;
        std::string name = musictext::note_name(code);
        ASSERT_FALSE(name.empty()) << code;
        EXPECT_EQ(assemble_ok("phrase 0\n" + name + " 1/8\nend"),
                  ph({static_cast<std::uint8_t>(code), 6}))
            << name;
    }
    // Code 2 is Cb3: C3 lies twelve below middle C, and the flat takes one more.
    EXPECT_EQ(core::note_pitch(2), -13);
    // Code 81 is B#5: B5 is 23 above middle C, and the sharp makes 24.
    EXPECT_EQ(core::note_pitch(81), 24);
    // The rest and the first code past Cb6 both give an empty name.
    EXPECT_EQ(musictext::note_name(85), "");
    EXPECT_EQ(musictext::note_name(87), "");
}

// ------------------------------------------------------------------ errors

struct BadText {
    const char* text;
    // Where the first error must be reported, both counted from 1.
    int line, column;
    const char* says; // part of the message
};
void PrintTo(const BadText& b, std::ostream* os) {
    *os << testing::PrintToString(std::string(b.text));
}

class Refuses : public testing::TestWithParam<BadText> {};

TEST_P(Refuses, WithLineColumnAndReason) {
    const auto& p = GetParam();
    auto a = musictext::assemble(p.text);
    // This must be fatal, since the lines below read the first error.
    ASSERT_FALSE(a.errors.empty()) << p.text;
    // Only the first error is compared; a case may cause more.
    EXPECT_EQ(a.errors[0].line, p.line) << a.errors[0].text;
    EXPECT_EQ(a.errors[0].column, p.column) << a.errors[0].text;
    EXPECT_NE(a.errors[0].text.find(p.says), std::string::npos) << a.errors[0].text;
}

// The column is that of the faulty word: in "phrase 10" the number starts at column 8. When
// something is missing there is no such word, so the column is that of the statement itself. A
// record left open is reported at the next header if one follows, and at its own header if the
// text ends first.
INSTANTIATE_TEST_SUITE_P(
    Table, Refuses,
    testing::Values(
        BadText{"tune 1", 1, 1, "outside a record"}, BadText{"C4 1/8", 1, 1, "outside a record"},
        BadText{"phrase 10\nend", 1, 8, "from 0 to 9"},
        BadText{"voice 4\nend", 1, 7, "from 0 to 3"},
        BadText{"phrase\nend", 1, 1, "needs its number"},
        // A header without a good number still opens its record and makes nothing.
        BadText{"voice\nend", 1, 1, "needs its number"},
        BadText{"voice 7\nend", 1, 7, "from 0 to 3"},
        BadText{"phrase x\n  C4 1/8\nend", 1, 8, "from 0 to 9"},
        BadText{"voice 7 type 20\n  play 1\nend", 1, 7, "from 0 to 3"},
        BadText{"phrase 2 type 6\nend", 1, 15, "4 or 5 does"},
        BadText{"phrase 2 kind 5\nend", 1, 10, "unexpected 'kind'"},
        BadText{"phrase 0\n  H4 1/8\nend", 2, 3, "expected a note"},
        BadText{"phrase 0\n  C#6 1/8\nend", 2, 3, "code 85, which is the rest"},
        BadText{"phrase 0\n  D6 1/8\nend", 2, 3, "above the notes"},
        BadText{"phrase 0\n  C7 1/8\nend", 2, 3, "octave"},
        BadText{"phrase 0\n  Cx4 1/8\nend", 2, 3, "accidental"},
        BadText{"phrase 0\n  C4\nend", 2, 3, "needs a duration"},
        BadText{"phrase 0\n  C4 1/6\nend", 2, 6, "expected a duration"},
        BadText{"phrase 0\n  C4 128\nend", 2, 6, "expected a duration"},
        BadText{"phrase 0\n  C4 1/8 nogap\nend", 2, 10, "NO_GAP"},
        BadText{"phrase 0\n  C4 1/8 NO_GAP x\nend", 2, 17, "unexpected 'x'"},
        BadText{"phrase 0\n  raw 255 0\nend", 2, 7, "end mark"},
        BadText{"phrase 0\n  raw 1\nend", 2, 3, "exactly two bytes"},
        BadText{"phrase 0\n  raw 1 256\nend", 2, 9, "from 0 to 255"},
        BadText{"phrase 0\n  top: C4 1/8\nend", 2, 3, "labels belong in voice records"},
        BadText{"phrase 0\n  C4 1/8\n[3] end", 3, 1, "this is pair 2"},
        BadText{"phrase 0\n  C4 1/8\nvoice 0\nend", 3, 1, "phrase 0 (line 1) has no end"},
        BadText{"phrase 0\n  C4 1/8\n", 1, 1, "phrase 0 has no end"},
        BadText{"voice 0\n  jump 1\nend", 2, 3, "expected a command"},
        BadText{"voice 0\n  play\nend", 2, 3, "needs its operand"},
        BadText{"voice 0\n  play 1 2\nend", 2, 10, "unexpected '2'"},
        BadText{"voice 0\n  count -1\nend", 2, 9, "from 0 to 255"},
        BadText{"voice 0\n  transpose 128\nend", 2, 13, "from -127 to +127"},
        BadText{"voice 0\n  transpose down\nend", 2, 13, "from -127 to +127"},
        BadText{"voice 0\n  goto nowhere\nend", 2, 8, "no label 'nowhere'"},
        BadText{"voice 0\na: null\na: null\nend", 3, 1, "already defined"},
        BadText{"voice 0\n9a: null\nend", 2, 1, "a label is a letter"},
        BadText{"misc 1 2 3 4", 1, 1, "five body bytes"},
        BadText{"misc 1 2 3 4 300", 1, 14, "from 0 to 255"},
        BadText{"misc 1 2 3 4 5 type 130", 1, 21, "128 or 129 does"},
        BadText{"voice 0\nend\nmisc 0 0 0 0 0\neof", 4, 1, "Misc. record has wrong length."},
        BadText{"bytes 1 2", 1, 1, "behind eof"},
        BadText{"eof\nvoice 0\nend", 2, 1, "only bytes lines may follow eof"},
        BadText{"eof\neof", 2, 1, "only bytes lines may follow eof"},
        BadText{"eof extra", 1, 5, "unexpected 'extra'"}),
    by_index);

TEST(Errors, EveryErrorOfATextIsReported) {
    auto a =
        musictext::assemble("phrase 0\n  H4 1/8\n  C4 1/10\nend\nvoice 0\n  goto x\n  jump\nend\n");
    ASSERT_EQ(a.errors.size(), 4u);
    EXPECT_EQ(a.errors[0].line, 2);
    EXPECT_EQ(a.errors[1].line, 3);
    EXPECT_EQ(a.errors[2].line, 7); // found at once
    EXPECT_EQ(a.errors[3].line, 6); // found when the record closes
}

// The two good notes must add no errors of their own: a bad number spoils the header, yet the
// lines below are still read as those of a phrase.
TEST(Errors, AFaultyHeaderStillHasItsLinesChecked) {
    auto a = musictext::assemble("phrase 12\n  C4 1/4\n  C4 1/4\n  Z4 1/4\nend\n");
    ASSERT_EQ(a.errors.size(), 2u);
    EXPECT_EQ(a.errors[0].line, 1);
    EXPECT_EQ(a.errors[1].line, 4);
}

// The goto is pair 1 and the 300 nulls are pairs 2 to 301, so the label names pair 302, which does
// not fit the one byte of the operand.
TEST(Errors, LabelBeyondPair255IsOutOfGotosReach) {
    std::string t = "voice 0\n  goto far\n";
    for (int i = 0; i < 300; ++i)
        t += "  null\n";
    t += "far: end\n";
    auto a = musictext::assemble(t);
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0].line, 2);
    EXPECT_NE(a.errors[0].text.find("pair 302"), std::string::npos) << a.errors[0].text;
}

// The limit is checked as bytes are added, and running over it gives a single error, not one for
// each later item.
TEST(Errors, AFileOver9999BytesIsRefusedWhereItGrowsPast) {
    // Record header 2 + 4998 pairs x 2 + end mark 1 = 9999 bytes: the largest file.
    auto make = [](int pairs) {
        std::string t = "phrase 0\n";
        for (int i = 0; i < pairs; ++i)
            t += "C4 1/8\n";
        return t + "end\n";
    };
    auto fits = musictext::assemble(make(4998));
    EXPECT_TRUE(fits.errors.empty());
    EXPECT_EQ(fits.bytes.size(), 9999u);

    auto big = musictext::assemble(make(4999));
    ASSERT_EQ(big.errors.size(), 1u);
    EXPECT_EQ(big.errors[0].line, 5000); // the pair whose bytes run over
    EXPECT_NE(big.errors[0].text.find("9999"), std::string::npos);

    // Here the record fills the file exactly, and the end byte alone is one too many. It stands
    // after the header, 4998 notes and the end line.
    auto end_byte = musictext::assemble(make(4998) + "eof\n");
    ASSERT_EQ(end_byte.errors.size(), 1u);
    EXPECT_EQ(end_byte.errors[0].line, 5001);
}

TEST(Warnings, UnusualButValidTextStillAssembles) {
    auto a = musictext::assemble("phrase 0\nC4 20\nend\nvoice 0\nplay 5\ngoto 9\nend\n");
    EXPECT_TRUE(a.errors.empty());
    // The warnings are joined before the search, so the test does not depend on their order or
    // number.
    std::string all;
    for (const auto& w : a.warnings)
        all += w.text + "\n";
    EXPECT_NE(all.find("duration code 20"), std::string::npos) << all;
    EXPECT_NE(all.find("phrase 5 is not in this file"), std::string::npos) << all;
    EXPECT_NE(all.find("goto 9 names no pair"), std::string::npos) << all;
    EXPECT_NE(all.find("no voice 1 record"), std::string::npos) << all;
}

// ------------------------------------------------------------------ the parser's verdict

struct Verdict {
    Bytes bytes;
    const char* reason; // "" = accepted
};
// The bytes in hexadecimal, "empty" for none: a name that ctest -R can select.
void PrintTo(const Verdict& v, std::ostream* os) {
    // Each byte gives two digits, the high half first, with an underscore between bytes: 0xAA, 0,
    // 0xFF becomes AA_00_FF.
    static const char digits[] = "0123456789ABCDEF";
    if (v.bytes.empty()) *os << "empty";
    for (std::size_t i = 0; i < v.bytes.size(); ++i)
        *os << (i ? "_" : "") << digits[v.bytes[i] >> 4] << digits[v.bytes[i] & 15];
}

class Judges : public testing::TestWithParam<Verdict> {};

// The reason and the accepted flag must agree, and a refusal must also appear in the text, where a
// reader of the output sees it.
TEST_P(Judges, AsThePlayersParser) {
    auto d = musictext::disassemble(GetParam().bytes);
    EXPECT_EQ(d.reason, GetParam().reason);
    EXPECT_EQ(d.accepted, std::string(GetParam().reason).empty());
    if (!d.accepted) {
        EXPECT_NE(d.text.find(d.reason), std::string::npos) << d.text;
    }
}

// 0xFF ends a record only in the first place of a pair; in the second it is an operand, so 0xAA,
// 0, 28, 0xFF has no end. Inside a misc body it is plain data. A misc record may be followed by
// another record or by the end of the data, but not by an end byte. The type is reported without
// its low bit, so 31 gives 30 and 255 gives 254.
INSTANTIATE_TEST_SUITE_P(
    Table, Judges,
    testing::Values(Verdict{{}, ""}, Verdict{{0xFF}, ""}, Verdict{{0xFF, 0, 1, 2}, ""},
                    Verdict{{0xAA, 0, 0xFF}, ""}, // no end byte, record ends with the data
                    Verdict{{0xAA, 0, 28, 0xFF, 0xFF}, ""},  // 0xFF as a duration is no end mark
                    Verdict{{0xAA, 128, 0, 0, 0, 0, 0}, ""}, // misc ending with the data
                    Verdict{{0xAA, 128, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0, 0xFF}, ""},
                    Verdict{{0}, "Bad end-of-file 0"},
                    Verdict{{0xAA, 0, 0xFF, 0x12}, "Bad end-of-file 18"},
                    Verdict{{0xAA}, "No end of record"}, // record mark in the last byte
                    Verdict{{0xAA, 0, 28, 6}, "No end of record"},
                    Verdict{{0xAA, 0, 28, 0xFF}, "No end of record"},
                    Verdict{{0xAA, 0, 28}, "No end of record"},
                    Verdict{{0xAA, 21, 2, 0}, "No end to Arrange record"},
                    Verdict{{0xAA, 129, 0, 0, 0, 0}, "Misc. record has wrong length."},
                    Verdict{{0xAA, 128, 0, 0, 0, 0, 0, 0xFF}, "Misc. record has wrong length."},
                    Verdict{{0xAA, 31}, "Wierd record: 30."},
                    Verdict{{0xAA, 255}, "Wierd record: 254."},
                    Verdict{{0xAA, 28, 0xFF}, "Wierd record: 28."}),
    by_index);

TEST(Disassembly, ARefusedFileShowsTheRecordsBeforeTheFault) {
    Bytes b = ph({28, 6});
    b.insert(b.end(), {0xAA, 0x14, 2, 0, 1}); // voice 0 without end mark, a lone byte
    auto d = musictext::disassemble(b);
    EXPECT_FALSE(d.accepted);
    EXPECT_EQ(d.reason, "No end to Arrange record");
    EXPECT_NE(d.text.find("C4"), std::string::npos);
    EXPECT_NE(d.text.find("[1]  play 0"), std::string::npos);
    EXPECT_NE(d.text.find("a lone byte: 1"), std::string::npos);
    // Assembled again, the text names the fault: the record that lacks its end.
    auto a = musictext::assemble(d.text);
    // A single error shows that the lone byte and the refusal came through as comments and that
    // the play line was read normally.
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_NE(a.errors[0].text.find("voice 0 has no end"), std::string::npos) << a.errors[0].text;
}

TEST(Disassembly, AFileTheLoaderRefusesForItsSize) {
    // The leading 0xFF is an end byte and the zeros lie behind it, so nothing but the size can be
    // refused. One byte fewer makes 9999, the largest size accepted.
    Bytes b(10000, 0);
    b[0] = 0xFF;
    auto d = musictext::disassemble(b);
    EXPECT_FALSE(d.accepted);
    EXPECT_EQ(d.reason, "Music file too large.");
    b.pop_back();
    EXPECT_TRUE(musictext::disassemble(b).accepted);
}

// ------------------------------------------------------------------ round trip

void expect_round_trip(const Bytes& b) {
    // A fatal assertion leaves only this helper, not the test that called it; the loops below
    // therefore ask HasFailure() after each call.
    ASSERT_TRUE(musictext::disassemble(b).accepted);
    std::string text = text_of(b);
    auto a = musictext::assemble(text);
    if (!a.errors.empty()) FAIL() << a.errors[0].line << ": " << a.errors[0].text << "\n" << text;
    ASSERT_EQ(a.bytes, b) << text;
}

// Random files built to be sound: any records in any order, with every kind of pair, odd
// type bytes, misc bodies of any bytes, and sometimes an end byte with bytes behind it.
Bytes random_sound_file(std::mt19937& rng) {
    // Both bounds are included.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Bytes b;
    int records = pick(0, 12);
    bool misc_last = false;
    for (int r = 0; r < records; ++r) {
        // 0 makes a phrase, 1 a voice and 2 a misc record.
        int kind = pick(0, 2);
        misc_last = kind == 2;
        if (kind == 2) {
            b.push_back(0xAA);
            b.push_back(static_cast<std::uint8_t>(128 + pick(0, 1)));
            // A quarter of the body bytes are forced to 0xFF, so that the end mark's value often
            // turns up where it must be read as data.
            for (int k = 0; k < 5; ++k)
                b.push_back(static_cast<std::uint8_t>(pick(0, 3) == 0 ? 0xFF : pick(0, 255)));
            continue;
        }
        b.push_back(0xAA);
        // The ranges take in odd types as well as even ones, so the type clause is exercised too.
        b.push_back(static_cast<std::uint8_t>(kind == 0 ? pick(0, 19) : pick(20, 27)));
        // About one record in sixteen gets 200 to 300 pairs, which takes the pair numbers past
        // what a goto can name.
        int pairs = pick(0, 15) == 0 ? pick(200, 300) : pick(0, 12);
        for (int p = 0; p < pairs; ++p) {
            // The first byte of a pair stops at 254, because 255 there would end the record early.
            // A quarter of the pairs take any such value; the others are mostly real notes or
            // commands.
            int first = pick(0, 3) == 0 ? pick(0, 254) : (kind == 0 ? pick(0, 86) : pick(0, 6));
            b.push_back(static_cast<std::uint8_t>(first));
            // A third of the second bytes are arbitrary; the rest are one of the twelve named
            // durations, with or without the top bit.
            b.push_back(static_cast<std::uint8_t>(
                pick(0, 2) == 0 ? pick(0, 255) : pick(0, 11) | (pick(0, 1) << 7)));
        }
        b.push_back(0xFF);
    }
    // The end byte may not follow a misc record.
    if (!misc_last && pick(0, 3) != 0) {
        b.push_back(0xFF);
        int trailing = pick(0, 3) == 0 ? pick(1, 40) : 0;
        for (int k = 0; k < trailing; ++k)
            b.push_back(static_cast<std::uint8_t>(pick(0, 255)));
    }
    if (b.size() > musictext::MAX_FILE_BYTES) b.clear();
    return b;
}

TEST(RoundTrip, RandomSoundFilesComeBackByteForByte) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(7);
    int sound = 0;
    for (int n = 0; n < 1500; ++n) {
        Bytes b = random_sound_file(rng);
        ++sound;
        expect_round_trip(b);
        // Stopping at the first failure keeps the output to one file and its text.
        if (HasFailure()) return;
    }
    EXPECT_GT(sound, 1400);
}

TEST(RoundTrip, RandomBytesThatTheParserAcceptsComeBack) {
    // Short strings over a few telling byte values find the framing corners.
    std::mt19937 rng(11);
    // The values are the record mark, the end mark, types of all three kinds, the rest, and a
    // first byte that is no note. With so few of them, marks and types often land in each other's
    // places.
    const std::uint8_t alphabet[] = {0xAA, 0xFF, 0, 20, 21, 128, 129, 127, 85, 3};
    int sound = 0;
    for (int n = 0; n < 60000; ++n) {
        Bytes b(std::uniform_int_distribution<int>(0, 14)(rng));
        for (auto& x : b)
            x = alphabet[std::uniform_int_distribution<int>(0, 9)(rng)];
        // Refused strings have no round trip to check, since their text need not assemble.
        if (!musictext::disassemble(b).accepted) continue;
        ++sound;
        expect_round_trip(b);
        if (HasFailure()) return;
    }
    EXPECT_GT(sound, 300);
}

// ------------------------------------------------------------------ the example pieces

TEST(Examples, EveryPieceIsExactlyWhatItsTextMakes) {
    // The check runs both ways: a .MUS must have a text beside it, and a text must make exactly
    // the bytes of its .MUS.
    int pieces = 0;
    for (const auto& entry : fs::directory_iterator(fakes::examples_dir())) {
        const fs::path p = entry.path();
        if (p.extension() == ".MUS") {
            fs::path text = p;
            text.replace_extension(".mtx");
            EXPECT_TRUE(fs::exists(text)) << p << " has no text beside it";
            EXPECT_LE(p.stem().string().size(), 8u) << p;
            continue;
        }
        if (p.extension() != ".mtx") continue;
        ++pieces;
        std::string text = fakes::read_file(p);
        auto a = musictext::assemble(text);
        // Warnings fail the test just as errors do. Neither stops it, so one run lists the
        // messages of every piece.
        for (const auto& e : a.errors)
            ADD_FAILURE() << p << ":" << e.line << ":" << e.column << ": " << e.text;
        for (const auto& w : a.warnings)
            ADD_FAILURE() << p << ":" << w.line << ":" << w.column << ": warning: " << w.text;
        fs::path mus = p;
        mus.replace_extension(".MUS");
        EXPECT_EQ(a.bytes, read_bytes(mus)) << mus << " is not what mus-asm makes of " << p;
        expect_round_trip(a.bytes);
    }
    // Without a minimum, a directory with no texts in it would pass.
    EXPECT_GE(pieces, 5);
}

} // namespace
