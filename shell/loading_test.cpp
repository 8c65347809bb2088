// Loading a piece: the file into the music buffer, its size checked, then parsed.
#include "shell/shell.h"
#include "testing/machine.h"

#include <gtest/gtest.h>

#include <string>

namespace core {

namespace {

// Drives play_file from a file's bytes to the text it prints, for files that fail to open, read,
// fit or parse and for files that load. The fixture is itself a Shell, with a machine of fakes
// built around it, so a test can call play_file and look at music_len directly. Each test adds its
// files, then compares what play returns, the console's flushed output. The console and tick
// references point into machine, so machine has to be declared before them.
class Loading : public ::testing::Test, public Shell {
  protected:
    fakes::Machine machine{*this};
    fakes::InstalledConsole& con = machine.console;
    fakes::ManualTickSource& ticks = machine.ticks;

    void SetUp() override {
        machine.without_port(); // no printer port: nothing is played
        debugging = 0;
    }
    void TearDown() override { debugging = 0; }
    void file(const char* name, const std::string& bytes) { machine.files.add(name, bytes); }
    std::string play(const char* name) {
        play_file(name);
        return con.flushed();
    }
};

// Printed only after reading, the size check and parsing have all passed, so it stands for a
// successful load.
const char* const NO_PORT =
    "Playing the music now. (any key will stop it)\nOoops! -- no printer port on this system.\n";

TEST_F(Loading, FailuresAreReportedAndNothingPlays) {
    // 0xff alone is a valid piece, so the size check must refuse these, not the parser. A read
    // stops at the buffer's size, so 10,001 bytes look the same as 10,000: a full buffer.
    file("BIG.MUS", std::string(10000, '\xff'));
    file("BIGGER.MUS", std::string(10001, '\xff'));
    machine.files.add_unreadable("BROKEN.MUS"); // opens, but reading it fails
    EXPECT_EQ(play("GONE.MUS"), "Couldn't open 'GONE.MUS'.\n");
    EXPECT_EQ(play("BIG.MUS"), "Music file too large.\n");
    EXPECT_EQ(play("BIGGER.MUS"), "Music file too large.\n");
    EXPECT_EQ(play("BROKEN.MUS"), "Couldn't read the music file.\n");
    EXPECT_EQ(ticks.starts, 0);
}

TEST_F(Loading, LargestFileLoadsAndEmptyFileIsNoError) {
    // An empty phrase record, the end byte, and trailing bytes up to 9,999 in all.
    file("MAX.MUS", std::string("\xaa\x00\xff\xff", 4) + std::string(9995, 'x'));
    // A length of 0 is neither a failed read nor a full buffer, so it goes on to the parser.
    file("EMPTY.MUS", "");
    EXPECT_EQ(play("MAX.MUS"), NO_PORT);
    EXPECT_EQ(music_len, 9999);
    EXPECT_EQ(play("EMPTY.MUS"), NO_PORT);
    EXPECT_EQ(music_len, 0);
}

TEST_F(Loading, RefusedFileIsReportedByTheParser) {
    // The explicit length keeps the NUL; without it the string would be empty, which loads without
    // error.
    file("BAD.MUS", std::string("\x00", 1));
    EXPECT_EQ(play("BAD.MUS"), "Bad end-of-file 0\n");
}

TEST_F(Loading, DebuggingListsInOrderAndOffersTheScore) {
    file("ONE.MUS", std::string("\xff", 1));
    debugging = 1;
    con.keys = "n "; // skip the raw bytes, then see the score table
    std::string out = play("ONE.MUS");
    const char* order[] = {"I'm playing ONE.MUS\n",
                           "There are 1 bytes in the file\n",
                           "Parsing music file.\n",
                           "End at 0\n",
                           "Type space to see the score table:\n",
                           "[0] 0: \n",
                           "end of music\n",
                           "Playing the music now."};
    // Each search starts where the last line was found, so a line printed too early fails.
    std::size_t at = 0;
    for (const char* line : order) {
        std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in:\n" << out;
        at = found;
    }
    // Both keys must have been used, one by the parser's listing and one by the score prompt.
    EXPECT_TRUE(con.keys.empty());
}

} // namespace

} // namespace core
