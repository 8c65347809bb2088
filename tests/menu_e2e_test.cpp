// The built program in a directory of music files, keys from a pipe, exact output bytes.
#include "testing/helpers.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using fakes::rep;

// The file gets one byte, so it exists and is not empty. The temporary stream closes at the end of
// the statement, so the byte is on disk before the program runs.
void touch(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << '\xff';
}

// Of the six entries made here, three are listed: the text file, the eleven-letter stem and the
// directory D.MUS are left out. Order ignores case, so b.mus follows C.MUS, and letters run down
// the left column before the right.
TEST(MenuEndToEnd, ExactBytesInBothEncodings) {
    auto dir = qvtest::scratch_dir("menu");
    for (const char* n : {"b.mus", "A.MUS", "C.MUS", "notes.txt", "TOOLONGNAME.MUS"})
        touch(dir / n);
    fs::create_directory(dir / "D.MUS");

    // A frame piece is one byte under LANG=C but three in UTF-8, so each is held as a string and
    // repeated whole; a line is 49 columns wide either way.
    struct Case {
        const char* lang;
        std::string v, h, tl, tr, bl, br, ml, mr;
    } cases[] = {
        {"LANG=C", "\xba", "\xcd", "\xc9", "\xbb", "\xc8", "\xbc", "\xcc", "\xb9"},
        {"LANG=C.UTF-8", "║", "═", "╔", "╗", "╚", "╝", "╠", "╣"},
    };
    for (const auto& c : cases) {
        // '*' gives "Testing on", the capital A is refused although 'a' is a valid choice, and ESC
        // says goodbye.
        auto r = qvtest::run_program(dir, "*A\x1b", {c.lang});
        std::string sep = "\t" + c.ml + rep(c.h, 49) + c.mr + "\r\n";
        std::string expected =
            "\x1b[2J\r\n\t" + c.tl + rep(c.h, 49) + c.tr + "\r\n" + "\t" + c.v +
            "               Quorvelandine v1.1                " + c.v + "\r\n" + sep + "\t" + c.v +
            " a) A.MUS                c) b.mus                " + c.v + "\r\n" + "\t" + c.v +
            " b) C.MUS                                        " + c.v + "\r\n" + sep + "\t" + c.v +
            "  Type the letter of the piece you want (a-c),   " + c.v + "\r\n" + "\t" + c.v +
            "  or '*' to toggle debugging, or ESC to quit.    " + c.v + "\r\n" + "\t" + c.bl +
            rep(c.h, 49) + c.br + "\r\n" + "Testing on\r\nDon't type that!\r\nGood bye!\r\n";
        EXPECT_EQ(r.out, expected) << c.lang;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    fs::remove_all(dir);
}

TEST(MenuEndToEnd, EmptyDirectoryAndEndOfInput) {
    auto dir = qvtest::scratch_dir("empty");
    auto r = qvtest::run_program(dir, "");
    EXPECT_EQ(r.out, "There are no music files in the default directory.\r\n");
    EXPECT_EQ(r.status, 0);

    touch(dir / "ONLY.MUS");
    r = qvtest::run_program(dir, ""); // no keys at all: the end of input is ESC
    // "Good bye!" and its line end make 11 characters, so this compares the very end of the
    // output.
    EXPECT_EQ(r.out.substr(r.out.size() - 11), "Good bye!\r\n");
    EXPECT_NE(r.out.find("(a-a)"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    fs::remove_all(dir);
}

TEST(MenuEndToEnd, ThirtyFilesKeepTheLowest26) {
    auto dir = qvtest::scratch_dir("thirty");
    // The names run from F10 to F39, all with two digits, so text order equals number order: 'a'
    // is F10, 'z' is F35, and F36 to F39 get no letter.
    for (int i = 0; i < 30; ++i)
        touch(dir / ("F" + std::to_string(10 + i) + ".MUS"));
    auto r = qvtest::run_program(dir, "z");
    EXPECT_NE(r.out.find(" a) F10.MUS  "), std::string::npos);
    EXPECT_NE(r.out.find(" z) F35.MUS  "), std::string::npos);
    EXPECT_EQ(r.out.find("F36.MUS"), std::string::npos);
    // The name is padded to 20 columns: 7 characters and 13 spaces.
    EXPECT_NE(r.out.find("\r\nPlaying z) F35.MUS             \r\n"), std::string::npos);
    fs::remove_all(dir);
}

TEST(MenuEndToEnd, RefusedSettingsStopTheStart) {
    auto dir = qvtest::scratch_dir("settings");
    for (const char* e : {"QUORVELANDINE_PORT=lpt1", "QUORVELANDINE_CLOCK=slow",
                          "QUORVELANDINE_AUDIO=out.mp3", "QUORVELANDINE_PORT=sim:late=0"}) {
        auto r = qvtest::run_program(dir, "", {e});
        EXPECT_EQ(r.status, 2) << e;
        EXPECT_EQ(r.out, "") << e;
        // This constructor keeps the characters before '=', so "QUORVELANDINE_PORT=lpt1" gives
        // "QUORVELANDINE_PORT", which the message must name.
        std::string var(e, std::string(e).find('='));
        EXPECT_NE(r.err.find(var), std::string::npos) << r.err;
        // One newline means that a refused setting yields a single line of error.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    fs::remove_all(dir);
}

} // namespace
