// The built player on a pseudo-terminal: what a person at a terminal gets on top of the
// bytes a pipe receives, and that a pipe still receives exactly those bytes.
#include "tests/pty_program.h"

#include <gtest/gtest.h>

#include <csignal>

namespace fs = std::filesystem;

namespace {

const std::string BOX_END = "or '*' to toggle debugging, or ESC to quit.";
const std::string ERASE = "\x1b[2J";
const std::string PAUSE = "Type space bar to go on.\r\n";

fs::path examples() {
    const char* s = std::getenv("QV_SOURCE_DIR");
    return fs::path(s ? s : ".") / "examples";
}

class TerminalEndToEnd : public ::testing::Test {
  protected:
    fs::path dir =
        qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { fs::remove_all(dir); }
    void piece(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    void example(const std::string& name) { fs::copy_file(examples() / name, dir / name); }
};

// Every erase of the display puts the cursor home; apart from that the terminal gets the
// pipe's bytes.
TEST_F(TerminalEndToEnd, BoxIsDrawnFromTheTopOfTheScreen) {
    piece("A.MUS", "\xff");
    piece("B.MUS", "\xff");
    qvtest::PtyRun t(dir);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(BOX_END));
    t.type("*");
    ASSERT_TRUE(t.wait_for("Testing on"));
    t.type("\x1b");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.count(ERASE + "\x1b[H"), 1);
    EXPECT_EQ(qvtest::without_additions(t.screen), qvtest::run_program(dir, "*\x1b").out);
}

// A piece's error stays on the screen until a key; the key only ends the pause.
TEST_F(TerminalEndToEnd, PieceMessagesStayUntilAKey) {
    example("SCALE.MUS");
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string message;
    } cases[] = {
        {"dead device",
         {"QUORVELANDINE_PORT=sim:dead", "QUORVELANDINE_CLOCK=fast"},
         "Handshake error 1\r\n"},
        {"no port", {"QUORVELANDINE_PORT=none"}, "Ooops! -- no printer port on this system.\r\n"},
        {"too large", {}, "Music file too large.\r\n"},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "too large") piece("SCALE.MUS", std::string(10000, '\xaa'));
        qvtest::PtyRun t(dir, c.env);
        ASSERT_TRUE(t.wait_for(BOX_END)) << c.what;
        t.type("a");
        ASSERT_TRUE(t.wait_for(c.message + PAUSE)) << c.what << ": " << t.screen;
        t.settle(300);
        EXPECT_EQ(t.count(ERASE), 1) << c.what << ": the box came back without a key";
        t.type("x");
        ASSERT_TRUE(t.wait_for(BOX_END, 2)) << c.what;
        t.type("\x1b");
        EXPECT_EQ(t.finish(), 0) << c.what;
        EXPECT_EQ(t.screen.find("Don't type that!"), std::string::npos) << c.what;
        auto pipe = qvtest::run_program(dir, "a", c.env); // no key waits to cut it short
        EXPECT_EQ(qvtest::without_additions(t.screen), pipe.out) << c.what;
        EXPECT_EQ(pipe.out.find("Type space bar"), std::string::npos) << c.what;
    }
}

// The host's start-up messages are not wiped by the first box before a key.
TEST_F(TerminalEndToEnd, StartUpMessagesStayUntilAKey) {
    piece("A.MUS", "\xff");
    qvtest::PtyRun t(dir, {"QUORVELANDINE_AUDIO=auto", "SDL_AUDIODRIVER=no-such-driver"});
    ASSERT_TRUE(t.wait_for(PAUSE)) << t.screen;
    EXPECT_NE(t.screen.find("no audio output"), std::string::npos) << t.screen;
    t.settle(300);
    EXPECT_EQ(t.count(ERASE), 0);
    t.type(" ");
    ASSERT_TRUE(t.wait_for(BOX_END));
    t.type("\x1b");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_LT(t.screen.find("no audio output"), t.screen.find(PAUSE));
}

// While a piece plays, a line under the playing line shows where it is; it is gone
// before the box comes back. A piece without messages needs no key afterwards.
TEST_F(TerminalEndToEnd, PlayingPieceShowsItsProgress) {
    example("SCALE.MUS");
    qvtest::PtyRun t(dir);
    ASSERT_TRUE(t.wait_for(BOX_END));
    t.type("a");
    ASSERT_TRUE(t.wait_for("Playing the music now. (any key will stop it)\r\n\r  0:0"));
    ASSERT_TRUE(t.wait_for(" / 0:07  [")) << t.screen;
    ASSERT_TRUE(t.wait_for("  0:01 / 0:07  [####")) << t.screen; // redrawn as it goes
    t.type("x");
    ASSERT_TRUE(t.wait_for(BOX_END, 2));
    EXPECT_NE(t.screen.find("\x1b[K\r\x1b[K" + ERASE), std::string::npos) << t.screen;

    t.type("a"); // this time to its end
    ASSERT_TRUE(t.wait_for(BOX_END, 3, 20000));
    t.type("\x1b");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.screen.find("Type space bar"), std::string::npos);
    EXPECT_EQ(qvtest::without_additions(t.screen),
              qvtest::run_program(dir, "axa", {"QUORVELANDINE_CLOCK=fast"}).out);
}

// After a stop and a continue the screen shows the current state again: the box, or the
// playing lines with the progress line.
TEST_F(TerminalEndToEnd, ContinuingAfterAStopRedrawsTheScreen) {
    example("SCALE.MUS");
    qvtest::PtyRun t(dir);
    ASSERT_TRUE(t.wait_for(BOX_END));
    t.signal(SIGTSTP);
    t.settle(200);
    t.signal(SIGCONT);
    ASSERT_TRUE(t.wait_for(ERASE + "\x1b[H", 2)) << t.screen;
    ASSERT_TRUE(t.wait_for(BOX_END, 2));
    t.settle(300); // the continue is handled twice over (the stop's end and SIGCONT)

    t.type("a");
    const std::string playing = "Playing the music now. (any key will stop it)\r\n";
    ASSERT_TRUE(t.wait_for(playing + "\r  0:0")) << t.screen.substr(t.screen.rfind(ERASE));
    t.signal(SIGTSTP);
    t.settle(200);
    t.signal(SIGCONT);
    ASSERT_TRUE(t.wait_for(ERASE + "\x1b[H", 3)) << t.screen;
    ASSERT_TRUE(t.wait_for(playing + "\r  0:0", 2)) << t.screen;
    std::string again = t.screen.substr(t.screen.rfind(ERASE));
    EXPECT_NE(again.find("Playing a) SCALE.MUS"), std::string::npos) << again;
    EXPECT_NE(again.find(BOX_END), std::string::npos) << again;
    t.type("x");
    ASSERT_TRUE(t.wait_for(BOX_END, 4));
    t.type("\x1b");
    EXPECT_EQ(t.finish(), 0);
}

// A break while a piece plays takes the progress line away before the shell comes back.
TEST_F(TerminalEndToEnd, BreakTakesTheProgressLineAway) {
    example("SCALE.MUS");
    qvtest::PtyRun t(dir);
    ASSERT_TRUE(t.wait_for(BOX_END));
    t.type("a");
    ASSERT_TRUE(t.wait_for("Playing the music now. (any key will stop it)\r\n\r  0:0"));
    ASSERT_TRUE(t.wait_for("]\x1b[K"));
    t.signal(SIGINT);
    EXPECT_EQ(t.finish(), 128 + SIGINT);
    std::size_t last = t.screen.rfind("]\x1b[K");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(t.screen.find("\r\x1b[K", last), std::string::npos) << t.screen.substr(last);
}

} // namespace
