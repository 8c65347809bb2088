// The built player on a pseudo-terminal: what a person at a terminal gets on top of the
// bytes a pipe receives, and that a pipe still receives exactly those bytes.
#include "testing/helpers.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string BOX_END = "or '*' to toggle debugging, " + qvtest::MENU_END;
const std::string ERASE = "\x1b[2J";
const std::string PAUSE = "Type space bar to go on.\r\n";
// The progress line's first drawing, under the playing line.
const std::string PROGRESS_BEGUN = qvtest::PLAYING + "\r  0:0";

// The terminal's additions taken out again: what a pipe would have received (with
// debugging off, where the pause is the terminal's own).
std::string without_additions(std::string s) {
    static const std::regex progress(
        "\r(  [0-9]+:[0-9]{2} / [0-9]+:[0-9]{2}  \\[[#.]+\\])?\x1b\\[K");
    s = std::regex_replace(s, progress, "");
    for (const std::string& add :
         {std::string("\x1b[H"), std::string("Type space bar to go on.\r\n")})
        for (std::size_t at; (at = s.find(add)) != std::string::npos;)
            s.erase(at, add.size());
    return s;
}

// Reads whatever comes within ms.
void settle(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class TerminalEndToEnd : public qvtest::ScratchTest {
  protected:
    void piece(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // The player as a person at a terminal runs it: standard output and standard error
    // on one screen. env: extra "NAME=value" settings on top of silent sound and LANG=C.
    qvtest::Spawned::Options at_terminal(const std::vector<std::string>& env = {}) {
        return qvtest::Spawned::Options()
            .with({"LANG=C", "TERM=xterm"})
            .with(env)
            .on_terminal()
            .errors_on_terminal();
    }
    // The player at a terminal with the pieces already in place, once its menu is up.
    std::unique_ptr<qvtest::Spawned> at_menu(const std::vector<std::string>& env = {}) {
        auto t = std::make_unique<qvtest::Spawned>(dir, at_terminal(env));
        EXPECT_TRUE(t->wait_for_output(BOX_END)) << t->output();
        return t;
    }
    static void type(qvtest::Spawned& t, const std::string& keys) {
        EXPECT_TRUE(t.keys(keys)) << "cannot type on the terminal";
    }
};

// Every erase of the display puts the cursor home; apart from that the terminal gets the
// pipe's bytes.
TEST_F(TerminalEndToEnd, BoxIsDrawnFromTheTopOfTheScreen) {
    piece("A.MUS", "\xff");
    piece("B.MUS", "\xff");
    qvtest::Spawned t(dir, at_terminal());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for_output(BOX_END));
    type(t, "*");
    ASSERT_TRUE(t.wait_for_output("Testing on"));
    type(t, "\x1b");
    EXPECT_EQ(t.finish(10).status, 0);
    EXPECT_EQ(t.count(ERASE + "\x1b[H"), 1);
    EXPECT_EQ(without_additions(t.output()), qvtest::run_program(dir, "*\x1b").out);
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
        auto t = at_menu(c.env);
        type(*t, "a");
        ASSERT_TRUE(t->wait_for_output(c.message + PAUSE)) << c.what << ": " << t->output();
        settle(300);
        EXPECT_EQ(t->count(ERASE), 1) << c.what << ": the box came back without a key";
        type(*t, "x");
        ASSERT_TRUE(t->wait_for_output(BOX_END, 10, 2)) << c.what;
        type(*t, "\x1b");
        EXPECT_EQ(t->finish(10).status, 0) << c.what;
        EXPECT_EQ(t->output().find("Don't type that!"), std::string::npos) << c.what;
        auto pipe = qvtest::run_program(dir, "a", c.env); // no key waits to cut it short
        EXPECT_EQ(without_additions(t->output()), pipe.out) << c.what;
        EXPECT_EQ(pipe.out.find("Type space bar"), std::string::npos) << c.what;
    }
}

// The host's start-up messages are not wiped by the first box before a key, and a stop and
// a continue meanwhile show them and the prompt again.
TEST_F(TerminalEndToEnd, StartUpMessagesStayUntilAKey) {
    piece("A.MUS", "\xff");
    qvtest::Spawned t(dir,
                      at_terminal({"QUORVELANDINE_AUDIO=auto", "SDL_AUDIODRIVER=no-such-driver"}));
    ASSERT_TRUE(t.wait_for_output(PAUSE)) << t.output();
    const std::string told = t.output().substr(t.output().find("quorvelandine: no audio output"));
    ASSERT_NE(told.find("\n"), std::string::npos) << told;
    const std::string message =
        told.substr(0, told.find("\n") - (told[told.find("\n") - 1] == '\r'));
    settle(300);
    EXPECT_EQ(t.count(ERASE), 0);
    t.signal(SIGTSTP);
    settle(200);
    t.signal(SIGCONT);
    ASSERT_TRUE(t.wait_for_output(ERASE + "\x1b[H" + message + "\r\n" + PAUSE, 10, 1))
        << t.output();
    EXPECT_EQ(t.count(BOX_END), 0) << "the box came without a key";
    settle(300); // the continue is handled twice over (the stop's end and SIGCONT)
    type(t, " ");
    ASSERT_TRUE(t.wait_for_output(BOX_END));
    type(t, "\x1b");
    EXPECT_EQ(t.finish(10).status, 0);
    EXPECT_LT(t.output().find("no audio output"), t.output().find(PAUSE));
}

// While a piece plays, a line under the playing line shows where it is; it is gone
// before the box comes back. A piece without messages needs no key afterwards.
TEST_F(TerminalEndToEnd, PlayingPieceShowsItsProgress) {
    example("SCALE.MUS");
    // A fifth of a second, played to its end.
    piece("SHORT.MUS", fakes::read_file(fakes::source_path("fuzz/seeds/music/worked_example")));
    auto t = at_menu();
    type(*t, "a");
    ASSERT_TRUE(t->wait_for_output(PROGRESS_BEGUN));
    ASSERT_TRUE(t->wait_for_output(" / 0:07  [")) << t->output();
    ASSERT_TRUE(t->wait_for_output("  0:01 / 0:07  [####")) << t->output(); // redrawn as it goes
    type(*t, "x");
    ASSERT_TRUE(t->wait_for_output(BOX_END, 10, 2));
    EXPECT_NE(t->output().find("\x1b[K\r\x1b[K" + ERASE), std::string::npos) << t->output();

    type(*t, "b");
    ASSERT_TRUE(t->wait_for_output(BOX_END, 10, 3));
    type(*t, "\x1b");
    EXPECT_EQ(t->finish(10).status, 0);
    EXPECT_EQ(t->output().find("Type space bar"), std::string::npos);
    EXPECT_EQ(without_additions(t->output()),
              qvtest::run_program(dir, "axb", {"QUORVELANDINE_CLOCK=fast"}).out);
}

// After a stop and a continue the screen shows the current state again: the box, or the
// playing lines with the progress line.
TEST_F(TerminalEndToEnd, ContinuingAfterAStopRedrawsTheScreen) {
    example("SCALE.MUS");
    auto t = at_menu();
    t->signal(SIGTSTP);
    settle(200);
    t->signal(SIGCONT);
    ASSERT_TRUE(t->wait_for_output(ERASE + "\x1b[H", 10, 2)) << t->output();
    ASSERT_TRUE(t->wait_for_output(BOX_END, 10, 2));
    settle(300); // the continue is handled twice over (the stop's end and SIGCONT)

    type(*t, "a");
    ASSERT_TRUE(t->wait_for_output(PROGRESS_BEGUN)) << [&] {
        std::string screen = t->output();
        return screen.substr(screen.rfind(ERASE));
    }();
    t->signal(SIGTSTP);
    settle(200);
    t->signal(SIGCONT);
    ASSERT_TRUE(t->wait_for_output(ERASE + "\x1b[H", 10, 3)) << t->output();
    ASSERT_TRUE(t->wait_for_output(PROGRESS_BEGUN, 10, 2)) << t->output();
    std::string screen = t->output();
    std::string again = screen.substr(screen.rfind(ERASE));
    EXPECT_NE(again.find("Playing a) SCALE.MUS"), std::string::npos) << again;
    EXPECT_NE(again.find(BOX_END), std::string::npos) << again;
    type(*t, "x");
    ASSERT_TRUE(t->wait_for_output(BOX_END, 10, 4));
    type(*t, "\x1b");
    EXPECT_EQ(t->finish(10).status, 0);
}

// A break while a piece plays takes the progress line away before the shell comes back.
TEST_F(TerminalEndToEnd, BreakTakesTheProgressLineAway) {
    example("SCALE.MUS");
    auto t = at_menu();
    type(*t, "a");
    ASSERT_TRUE(t->wait_for_output(PROGRESS_BEGUN));
    ASSERT_TRUE(t->wait_for_output("]\x1b[K"));
    t->signal(SIGINT);
    EXPECT_EQ(t->finish(10).status, 128 + SIGINT);
    std::string screen = t->output();
    std::size_t last = screen.rfind("]\x1b[K");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(screen.find("\r\x1b[K", last), std::string::npos) << screen.substr(last);
}

} // namespace
