// The built program plays pieces on the emulated device with the fast clock: the device
// log against the score the builder makes of the same file, keys, and the fault modes.
#include "testing/helpers.h"
#include "tests/device_log.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fs = std::filesystem;
using qvtest::all_notes_off;
using qvtest::expected_groups;
using qvtest::read_log;

namespace {

using qvtest::PLAYING;

class PlaybackEndToEnd : public qvtest::ScratchTest {
  protected:
    qvtest::Run play(const std::string& keys, std::vector<std::string> env) {
        env.push_back("QUORVELANDINE_CLOCK=fast");
        env.push_back("QUORVELANDINE_DEVICE_LOG=" + (dir / "device.log").string());
        return qvtest::run_program(dir, keys, env);
    }
};

TEST_F(PlaybackEndToEnd, EveryExamplePlaysWithItsScoresSpacing) {
    fs::path examples = fakes::examples_dir();
    int played = 0;
    for (const auto& entry : fs::directory_iterator(examples)) {
        if (entry.path().extension() != ".MUS") continue;
        std::string name = entry.path().filename().string();
        fs::path file = example(name);
        auto want = expected_groups(file);
        ASSERT_FALSE(want.empty()) << name;

        auto r = play("a", {});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        // Not a word between the menu's line and the end: none of them looks broken.
        std::string chosen = "Playing a) " + name;
        chosen += std::string(20 - name.size(), ' ') + "\r\n";
        EXPECT_NE(r.out.find(chosen + PLAYING + "\x1b[2J"), std::string::npos) << name << r.out;
        auto got = read_log(dir / "device.log");
        ASSERT_EQ(got.size(), want.size() + 1) << name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].tick - got[0].tick, want[i].tick) << name << ", group " << i;
            EXPECT_EQ(got[i].bytes, want[i].bytes) << name << ", group " << i;
        }
        // Then every pitch off, in one tick, after the end mark's tick.
        EXPECT_EQ(got.back().bytes, all_notes_off()) << name;
        EXPECT_GE(got.back().tick, got[want.size() - 1].tick + 2) << name;
        fs::remove(file);
        fs::remove(dir / "device.log");
        ++played;
    }
    EXPECT_GT(played, 0);
}

TEST_F(PlaybackEndToEnd, KeyStopsThePieceAndIsConsumed) {
    example("SCALE.MUS");
    // The second key is waiting at the first pass: nothing of the piece goes out. The
    // third key is the menu's: if the stop had not consumed 'x', the menu would refuse it.
    auto r = play("ax\x1b", {});
    EXPECT_EQ(r.status, 0);
    auto got = read_log(dir / "device.log");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, all_notes_off());
    EXPECT_EQ(r.out.find("Don't type that!"), std::string::npos);
    EXPECT_NE(r.out.find(PLAYING + "\x1b[2J"), std::string::npos);
}

TEST_F(PlaybackEndToEnd, FaultModesGiveTheirMessages) {
    example("SCALE.MUS");
    struct {
        const char* port;
        std::string after; // what follows the playing line
        bool log_expected;
    } cases[] = {
        {"QUORVELANDINE_PORT=sim:dead", "Handshake error 1\r\n", false},
        {"QUORVELANDINE_PORT=sim:stuck", "Handshake error 2\r\n", false},
        {"QUORVELANDINE_PORT=sim:late=1000", "Handshake error 1\r\n", false},
        {"QUORVELANDINE_PORT=sim:late=999", "\x1b[2J", true},
        {"QUORVELANDINE_PORT=none", "Ooops! -- no printer port on this system.\r\n", false},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "device.log");
        auto r = play("a", {c.port});
        EXPECT_EQ(r.status, 0) << c.port;
        EXPECT_EQ(r.err, "") << c.port;
        EXPECT_NE(r.out.find(PLAYING + c.after), std::string::npos) << c.port << "\n" << r.out;
        EXPECT_EQ(fs::exists(dir / "device.log") && fs::file_size(dir / "device.log") > 0,
                  c.log_expected)
            << c.port;
    }
}

TEST_F(PlaybackEndToEnd, DebuggingShowsThePortAndTheCursor) {
    example("SCALE.MUS");
    auto r = play("*a", {});
    EXPECT_NE(r.out.find(PLAYING + "Using the printer at 378h.\r\nmusic_p = 0\r\n"),
              std::string::npos)
        << r.out;
}

TEST_F(PlaybackEndToEnd, UnknownSettingsRefuseToStart) {
    example("SCALE.MUS");
    for (const char* bad : {"QUORVELANDINE_PORT=sim:late=0", "QUORVELANDINE_CLOCK=slow",
                            "QUORVELANDINE_AUDIO=speaker"}) {
        auto r = qvtest::run_program(dir, "a", {bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, "") << bad;
        std::string var(bad, std::strchr(bad, '=') - bad);
        EXPECT_NE(r.err.find(var), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

} // namespace
