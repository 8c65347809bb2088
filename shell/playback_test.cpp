// Playback control with a manual tick source, a scripted console and a scripted port.
#include "builder/score.h"
#include "player/sequencer.h"
#include "shell/shell.h"
#include "testing/helpers.h"
#include "testing/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace core {

namespace {

using fakes::Bytes;
using fakes::ScriptedPort;

// Runs two ticks in each wait, so that a group and the end mark after it fall between
// two passes of the watch loop.
class TwoTickSource : public fakes::ManualTickSource {
  public:
    void wait(int fd) override {
        ManualTickSource::wait(fd);
        ManualTickSource::wait(fd);
    }
};

using fakes::all_notes_off;
using fakes::cat;

const std::string PLAYING = PLAYING_LINE;

class Playback : public ::testing::Test, public Shell {
  protected:
    fakes::Machine machine{*this};
    ScriptedPort& port = machine.port;
    fakes::InstalledConsole& con = machine.console;
    fakes::ManualTickSource& manual = machine.ticks;
    platform::TickSource* ticks = &manual;

    void SetUp() override { debugging = 0; }
    void TearDown() override { debugging = 0; }
    void use(fakes::ManualTickSource& t) {
        the_ticks = &t;
        con.clock = &t;
        ticks = &t;
    }
    // Note-on 5; note-on 7 two ticks later (delay 1); both off three ticks after that.
    void two_notes() {
        score_reset();
        score_note_on(EVENT_TAG, 5);
        score_delay(1);
        score_note_on(EVENT_TAG, 7);
        score_delay(2);
        score_note_off(EVENT_TAG, 5);
        score_note_off(EVENT_TAG, 7);
        score_end();
    }
    std::string run() {
        playback_control();
        return con.take();
    }
};

TEST_F(Playback, PlaysToTheEndThenSwitchesEveryPitchOff) {
    two_notes();
    EXPECT_EQ(run(), PLAYING);
    Bytes piece = {0xD0, 0x05, 0x14, 0x00, 0xD0, 0x07, 0x14,
                   0x00, 0xD8, 0x05, 0x14, 0xD8, 0x07, 0x14};
    EXPECT_EQ(port.taken, cat({piece, all_notes_off()}));
    EXPECT_EQ(manual.starts, 2);
    EXPECT_EQ(manual.stops, 2);
    EXPECT_FALSE(manual.running);
    // Groups on ticks 1, 3 and 6, the end mark on 7; the note-offs in one tick, the end
    // in the next.
    EXPECT_EQ(manual.count, 9u);

    // The table now holds the all-notes-off score.
    EXPECT_EQ(score[0], 0);
    EXPECT_EQ(score[1], EVENT_TAG);
    EXPECT_EQ(score[2], 0xC0);
    EXPECT_EQ(score[256], 0xBF);
    EXPECT_EQ(score[257], END_BYTE);
    EXPECT_EQ(score[258], END_BYTE);
}

TEST_F(Playback, DebuggingShowsThePortAndEveryPass) {
    debugging = 1;
    two_notes();
    EXPECT_EQ(run(), PLAYING + "Using the printer at 378h.\n"
                               "music_p = 0\nmusic_p = 4\nmusic_p = 4\nmusic_p = 8\nmusic_p = 8\n"
                               "music_p = 8\nmusic_p = 14\n");
}

// Each pass with debugging off tells the console where the piece is; the total is the
// score's whole length, known before its delays are counted down.
TEST_F(Playback, PassesReportTheProgressOfThePiece) {
    two_notes();
    con.watched = true;
    EXPECT_EQ(run(), PLAYING);
    using P = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(con.progress_seen,
              (std::vector<P>{{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}}));
    debugging = 1;
    con.progress_seen.clear();
    two_notes();
    run();
    EXPECT_TRUE(con.progress_seen.empty()); // the cursor lines stand in for it
}

TEST_F(Playback, OnlyTheEndMarkStillSwitchesOff) {
    score_reset();
    score_end();
    score[0] = END_BYTE; // a score that is nothing but the end mark
    EXPECT_EQ(run(), PLAYING);
    EXPECT_EQ(port.taken, all_notes_off());
    EXPECT_EQ(manual.count, 3u);
}

TEST_F(Playback, KeyStopsItAndIsConsumed) {
    two_notes();
    con.keys = "q";
    con.keys_from_tick = 1;
    EXPECT_EQ(run(), PLAYING);
    EXPECT_EQ(port.taken, cat({{0xD0, 0x05, 0x14, 0x00}, all_notes_off()}));
    EXPECT_TRUE(con.keys.empty());
    EXPECT_EQ(con.reads, 1);
    EXPECT_EQ(manual.stops, 2);
}

TEST_F(Playback, HandshakeErrorsAreReportedAndTheSwitchOffFailsSilently) {
    struct Case {
        const char* what;
        std::function<int(int)> ready_on, ack_on;
        std::string message;
        std::size_t taken;
    } cases[] = {
        {"never ready", [](int) { return 0; }, [](int) { return 1; }, "Handshake error 1\n", 0},
        {"never takes", [](int) { return 1; }, [](int) { return 0; }, "Handshake error 2\n",
         1 + 128},
    };
    for (const auto& c : cases) {
        port.ready_on = c.ready_on;
        port.ack_on = c.ack_on;
        port.taken.clear();
        fakes::ManualTickSource t;
        use(t);
        two_notes();
        EXPECT_EQ(run(), PLAYING + c.message) << c.what;
        // The error shows in the tick of the first event; the all-notes-off group fails
        // in the first tick after the restart and the stage ends right after it.
        EXPECT_EQ(t.count, 2u) << c.what;
        EXPECT_EQ(t.starts, 2) << c.what;
        EXPECT_EQ(t.stops, 2) << c.what;
        EXPECT_EQ(port.taken.size(), c.taken) << c.what;
    }
}

TEST_F(Playback, ErrorAndEndAtTheSamePassGiveNoMessage) {
    TwoTickSource two;
    use(two);
    score_reset();
    score_note_on(EVENT_TAG, 5);
    score_end();
    port.ready_on = [](int wait) { return wait == 0 ? 0 : 1; }; // only the piece's packet fails
    EXPECT_EQ(run(), PLAYING);
    EXPECT_EQ(port.taken, all_notes_off());
    EXPECT_EQ(two.stops, 2);
}

TEST_F(Playback, NoPortPlaysNothing) {
    for (bool with_port_object : {true, false}) {
        debugging = 1;
        port.base_address = 0;
        the_port = with_port_object ? &port : nullptr;
        fakes::ManualTickSource t;
        use(t);
        two_notes();
        Bytes before(score, score + 20);
        EXPECT_EQ(run(),
                  PLAYING +
                      "Using the printer at 0h.\nOoops! -- no printer port on this system.\n");
        EXPECT_EQ(t.starts, 1);
        EXPECT_EQ(t.stops, 1);
        EXPECT_EQ(t.count, 0u);
        EXPECT_EQ(Bytes(score, score + 20), before); // the all-notes-off score is not written
        EXPECT_TRUE(port.taken.empty());
        EXPECT_EQ(port.ops, "");
    }
}

TEST_F(Playback, PortAddressIsShownInCapitalHex) {
    debugging = 1;
    port.base_address = 0x3BC;
    score_reset();
    score_end();
    std::string out = run();
    EXPECT_EQ(out.substr(0, PLAYING.size() + 27), PLAYING + "Using the printer at 3BCh.\n");
}

} // namespace

} // namespace core
