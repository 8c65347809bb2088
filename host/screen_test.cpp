// The additions for a person at a terminal, on a console that records what reaches it.
#include "host/screen.h"

#include "testing/scripted_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using host::ScreenConsole;

struct Screen {
    fakes::ScriptedConsole inner;
    ScreenConsole screen;
    explicit Screen(bool attended) : screen(inner, attended) {}
    void put(const std::string& s) { screen.write(s.data(), s.size()); }
};

// A pipe receives exactly the program's bytes, whatever else is asked of the console.
TEST(Screen, UnattendedPassesBytesThrough) {
    Screen s(false);
    s.put("\x1b[2J\nbox\n");
    s.screen.progress(10, 100);
    s.screen.redraw();
    s.put("after\n");
    EXPECT_EQ(s.inner.out, "\x1b[2J\nbox\nafter\n");
    EXPECT_FALSE(s.screen.attended());
}

// The erase is followed by cursor home, also when a flush splits the sequence.
TEST(Screen, EveryEraseSendsTheCursorHome) {
    for (std::size_t split : {0u, 1u, 2u, 3u, 4u, 7u}) {
        Screen s(true);
        std::string out = "x\x1b[2J\n\tbox\x1b[2\x1b[2J\n";
        s.put(out.substr(0, split));
        s.put(out.substr(split));
        EXPECT_EQ(s.inner.out, "x\x1b[2J\x1b[H\n\tbox\x1b[2\x1b[2J\x1b[H\n") << split;
    }
}

TEST(Screen, ProgressLineIsErasedBeforeOtherOutput) {
    Screen s(true);
    s.put("Playing the music now. (any key will stop it)\n");
    s.inner.take();
    s.screen.progress(0, 73 * 90);
    std::string drawn = s.inner.take();
    EXPECT_EQ(drawn, "\r" + host::progress_line(0, 73 * 90) + "\x1b[K");
    s.put("Handshake error 1\n");
    EXPECT_EQ(s.inner.take(), "\r\x1b[KHandshake error 1\n");
    s.put("more\n"); // erased once only
    EXPECT_EQ(s.inner.take(), "more\n");
}

// The player's status line takes the progress line's place, drawn at once when it
// changes, and a pipe gets none of it.
TEST(Screen, StatusLineIsDrawnAtOnceInTheProgressLinesPlace) {
    Screen s(true);
    auto line = [](std::string t) { return [t](std::size_t) { return t; }; };
    s.screen.status(line("a) X  0:00"));
    EXPECT_EQ(s.inner.take(), "\ra) X  0:00\x1b[K");
    s.screen.status(line("a) X  0:00"));
    s.screen.status(line("a) X  0:00  paused"));
    EXPECT_EQ(s.inner.take(), "\ra) X  0:00  paused\x1b[K");
    s.put("Keys: ...\n");
    EXPECT_EQ(s.inner.take(), "\r\x1b[KKeys: ...\n");
    s.screen.status(line("a) X  0:00  paused"));
    s.inner.take();
    s.screen.redraw(); // after a stop and a continue
    EXPECT_EQ(s.inner.take(), "\ra) X  0:00  paused\x1b[K");

    Screen pipe(false);
    pipe.screen.status(line("a) X"));
    EXPECT_EQ(pipe.inner.out, "");
}

TEST(Screen, ProgressLineShowsBothTimesAndABar) {
    struct Case {
        std::uint32_t elapsed, total;
        const char* line;
    } cases[] = {
        {0, 6630, "  0:00 / 1:31  [..............................]"},
        {3315, 6630, "  0:45 / 1:31  [###############...............]"},
        {6630, 6630, "  1:31 / 1:31  [##############################]"},
        {7000, 6630, "  1:31 / 1:31  [##############################]"}, // the end mark's tick
        {0, 0, "  0:00 / 0:00  [##############################]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::progress_line(c.elapsed, c.total), c.line) << c.elapsed;
}

// On a narrow terminal the line still fits in one row, or it could not be taken back.
TEST(Screen, ProgressLineFitsTheTerminalsWidth) {
    struct Case {
        std::size_t columns;
        const char* line;
    } cases[] = {
        {80, "  0:45 / 1:31  [###############...............]"},
        {48, "  0:45 / 1:31  [###############...............]"},
        {47, "  0:45 / 1:31"},
        {14, "  0:45 / 1:31"},
        {13, "  0:45 / 1:3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::progress_line(3315, 6630, c.columns), c.line) << c.columns;
}

// After a stop the screen since the last erase comes back, with the progress line.
TEST(Screen, RedrawShowsTheScreenSinceTheLastErase) {
    Screen s(true);
    s.put("old\n\x1b[2J\nbox\n");
    s.put("Playing the music now. (any key will stop it)\n");
    s.screen.progress(5, 10);
    s.inner.take();
    host::redraw_screen();
    EXPECT_EQ(s.inner.take(), "\x1b[2J\x1b[H\nbox\nPlaying the music now. (any key will stop it)\n"
                              "\r" +
                                  host::progress_line(5, 10) + "\x1b[K");
}

TEST(Screen, LeavingTakesTheProgressLineAway) {
    Screen s(true);
    s.screen.progress(1, 10);
    s.inner.take();
    host::leave_screen();
    EXPECT_EQ(s.inner.take(), "\r\x1b[K");
    host::leave_screen(); // nothing left to take away
    EXPECT_EQ(s.inner.take(), "");
    s.screen.progress(2, 10); // the watch loop may pass once more while the program ends
    EXPECT_EQ(s.inner.take(), "");
}

// A console whose writes wait at a gate: the drawing thread is then caught holding the
// screen, mid-line.
class GatedConsole : public fakes::ScriptedConsole {
  public:
    void write(const char* bytes, std::size_t n) override {
        std::unique_lock<std::mutex> l(mu);
        writing = true;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
        out.append(bytes, n);
    }
    void wait_writing() {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [this] { return writing; });
    }
    void let_through() {
        std::lock_guard<std::mutex> l(mu);
        open = true;
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool writing = false, open = false;
};

// A break while the progress line is being drawn waits for the drawing and then takes
// the line away: it is never left on the screen.
TEST(Screen, LeavingWhileTheLineIsDrawnStillTakesItAway) {
    GatedConsole inner;
    ScreenConsole screen(inner, true);
    std::thread drawer([&] { screen.progress(1, 10); });
    inner.wait_writing();
    std::thread breaker([&] { host::leave_screen(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the break is waiting now
    inner.let_through();
    drawer.join();
    breaker.join();
    EXPECT_EQ(inner.out, "\r" + host::progress_line(1, 10) + "\x1b[K\r\x1b[K");
}

// However the drawing and the break meet, the screen ends without a progress line.
TEST(Screen, NoProgressLineOutlivesLeaving) {
    for (int i = 0; i < 2000; ++i) {
        Screen s(true);
        std::thread drawer([&] { s.screen.progress(1, 10); });
        host::leave_screen();
        drawer.join();
        const std::string& out = s.inner.out;
        EXPECT_TRUE(out.empty() || out.substr(out.size() - 4) == "\r\x1b[K") << i << ": " << out;
    }
}

TEST(Screen, KeysPassThroughAfterTheOutputIsOut) {
    static int flushes = 0;
    Screen s(true);
    s.inner.keys = "ab";
    s.screen.before_wait([] { ++flushes; });
    EXPECT_TRUE(s.screen.key_waiting());
    EXPECT_EQ(s.screen.read_key(), 'a');
    EXPECT_EQ(flushes, 0); // a key was waiting: nothing to wait for
    s.inner.keys.clear();
    EXPECT_EQ(s.screen.read_key(), platform::KEY_ESC);
    EXPECT_EQ(flushes, 1);
}

} // namespace
