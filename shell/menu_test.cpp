// The menu: the box for every shape of catalogue, and what each key does.
#include "shell/shell.h"
#include "testing/helpers.h"
#include "testing/machine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace core {

namespace {

using fakes::rep;
using fakes::ScriptedConsole;
using fakes::ScriptedDirectory;

struct MenuRun : Shell {
    fakes::Machine machine{*this};
    ScriptedConsole& con = machine.console;
    ScriptedDirectory& dir = machine.directory;
    MenuRun(int count, std::string keys, bool watched = false) {
        con.watched = watched;
        for (int i = 0; i < count; ++i) {
            std::string n = "PIECE";
            n += static_cast<char>('A' + i / 10);
            n += static_cast<char>('0' + i % 10);
            dir.add(n, "MUS"); // none of them is among the files: play_file can't open it
        }
        con.keys = std::move(keys);
        debugging = 0;
        menu();
    }
};

const std::string BOX_TOP = "\x1b[2J\n\t\xc9" + rep('\xcd', 49) + "\xbb\n" +
                            "\t\xba               Quorvelandine v1.1                \xba\n" +
                            "\t\xcc" + rep('\xcd', 49) + "\xb9\n";

std::string box_bottom(char last) {
    return "\t\xcc" + rep('\xcd', 49) + "\xb9\n" +
           "\t\xba  Type the letter of the piece you want (a-" + last + "),   \xba\n" +
           "\t\xba  or '*' to toggle debugging, or ESC to quit.    \xba\n" + "\t\xc8" +
           rep('\xcd', 49) + "\xbc\n";
}

TEST(Menu, BoxOfThreeNamesByteForByte) {
    MenuRun r(3, "\x1b");
    EXPECT_EQ(r.con.out, BOX_TOP +
                             "\t\xba a) PIECEA0.MUS          c) PIECEA2.MUS          \xba\n"
                             "\t\xba b) PIECEA1.MUS                                  \xba\n" +
                             box_bottom('c') + "Good bye!\n");
}

// Column-major: the left column holds the first half (plus the odd one), the right the rest.
TEST(Menu, BoxRowsForEveryShape) {
    struct Case {
        int count;
        std::vector<std::string> rows; // letters on each row
    } cases[] = {
        {1, {"a"}},
        {2, {"ab"}},
        {5, {"ad", "be", "c"}},
        {26, {"an", "bo", "cp", "dq", "er", "fs", "gt", "hu", "iv", "jw", "kx", "ly", "mz"}},
    };
    for (const auto& c : cases) {
        MenuRun r(c.count, "\x1b");
        std::istringstream lines(r.con.out);
        std::string line;
        std::vector<std::string> rows;
        int box_lines = 0;
        std::getline(lines, line); // the erase-display line
        while (std::getline(lines, line) && line != "Good bye!") {
            ++box_lines;
            ASSERT_EQ(line.size(), 52u) << "count " << c.count << ": " << line;
            ASSERT_EQ(line[0], '\t');
            if (line[4] == ')') {
                std::string letters(1, line[3]);
                if (line[28] == ')')
                    letters += line[27];
                else
                    EXPECT_EQ(line.substr(26, 26), rep(' ', 25) + "\xba");
                rows.push_back(letters);
            }
        }
        EXPECT_EQ(rows, c.rows) << "count " << c.count;
        EXPECT_EQ(box_lines, 7 + static_cast<int>(c.rows.size()));
        EXPECT_NE(r.con.out.find(std::string("(a-") + static_cast<char>('a' + c.count - 1) + ")"),
                  std::string::npos);
    }
}

TEST(Menu, KeysThatChooseNothingAreRefused) {
    // Upper case, past the last letter, '{', NUL, Enter, blank, a high code.
    MenuRun r(3, std::string("Ad{\0\r \x80", 7) + "\x1b");
    std::string after = r.con.out.substr(r.con.out.find("\xbc\n") + 2);
    std::string refused;
    for (int i = 0; i < 7; ++i)
        refused += "Don't type that!\n";
    EXPECT_EQ(after, refused + "Good bye!\n");
}

TEST(Menu, TwentySixNamesTakeEveryLetter) {
    MenuRun r(26, "z{\x1b");
    EXPECT_NE(r.con.out.find("\nPlaying z) PIECEC5.MUS         \nCouldn't open 'PIECEC5.MUS'.\n"),
              std::string::npos);
    EXPECT_NE(r.con.out.find("Don't type that!\nGood bye!\n"), std::string::npos);
}

TEST(Menu, StarTogglesDebuggingWithoutRedraw) {
    MenuRun r(2, "**\x1b");
    std::string after = r.con.out.substr(r.con.out.find("\xbc\n") + 2);
    EXPECT_EQ(after, "Testing on\nTesting off\nGood bye!\n");
}

TEST(Menu, ChoosingAPieceAnnouncesItAndRedrawsTheBox) {
    MenuRun r(2, "b\x1b");
    std::string box =
        BOX_TOP + "\t\xba a) PIECEA0.MUS          b) PIECEA1.MUS          \xba\n" + box_bottom('b');
    EXPECT_EQ(r.con.out, box + "\nPlaying b) PIECEA1.MUS         \nCouldn't open 'PIECEA1.MUS'.\n" +
                             box + "Good bye!\n");
}

TEST(Menu, WithDebuggingAPiecePausesForAnyKey) {
    MenuRun r(1, "*aX\x1b");
    std::string after = r.con.out.substr(r.con.out.find("\xbc\n") + 2);
    EXPECT_EQ(after.substr(0, after.find("\x1b[2J")),
              "Testing on\n\nPlaying a) PIECEA0.MUS         \nCouldn't open 'PIECEA0.MUS'.\n"
              "Type space bar to go on.\n");
    // 'X' only ended the pause: it was not refused, and the box came back.
    EXPECT_EQ(after.find("Don't type"), std::string::npos);
    EXPECT_EQ(after.substr(after.size() - 10), "Good bye!\n");
}

// A terminal keeps a piece's messages on the screen until a key; a pipe gets no pause.
TEST(Menu, OnATerminalAPieceThatSpokeWaitsForAKey) {
    for (bool watched : {false, true}) {
        MenuRun r(1, "aX\x1b", watched);
        std::string after = r.con.out.substr(r.con.out.find("\xbc\n") + 2);
        std::string pause = watched ? "Type space bar to go on.\n" : "";
        EXPECT_EQ(after.substr(0, after.find("\x1b[2J")),
                  "\nPlaying a) PIECEA0.MUS         \nCouldn't open 'PIECEA0.MUS'.\n" + pause)
            << watched;
        // On the terminal 'X' only ended the pause; through a pipe it is refused.
        EXPECT_EQ(after.find("Don't type") == std::string::npos, watched);
    }
}

TEST(Menu, NoMusicFiles) {
    MenuRun r(0, "");
    EXPECT_EQ(r.con.out, "There are no music files in the default directory.\n");
    EXPECT_EQ(r.con.reads, 0);
}

} // namespace

} // namespace core
