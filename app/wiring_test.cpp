// The emulated device wired on the real tick thread, and a break that winds it down.
#include "app/wiring.h"
#include "builder/score.h"
#include "player/sequencer.h"
#include "testing/helpers.h"
#include "testing/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace core;

namespace {

// A player of the test's own.
class Wiring : public ::testing::Test, public Player {};

// The main thread watches a long piece on the tick thread while the signal watch's
// thread winds it down as a break does: the ticks stop, every pitch is switched off, the
// log is written out and the sound finished.
TEST_F(Wiring, BreakWhilePlayingWindsDownFromAnotherThread) {
    fakes::ScratchFile log("log");
    host::HostConfig cfg;
    cfg.device_log = log.path();
    host::ThreadTickSource ticks(false);
    fakes::HeardSound sound;
    std::string error;
    std::unique_ptr<device::EmulatedDevice> dev =
        app::wire_emulated_device(cfg, ticks, &sound, *this, error);
    ASSERT_NE(dev, nullptr) << error;
    score_reset();
    for (int i = 0; i < 400; ++i) {
        score_note_on(EVENT_TAG, static_cast<std::int16_t>(i % 64));
        score_delay(1);
    }
    score_end();
    music_p = MUSIC_P_IDLE;
    hs_error = 0;
    ASSERT_EQ(start_timer(), device::EmulatedDevice::BASE);
    music_p = 0;
    std::atomic<bool> done{false};
    std::thread breaker([&] {
        while (ticks.ticks() < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app::wind_down({&ticks, dev.get(), &sound, this}, true);
        done = true;
    });
    while (!done) {
        ticks_hold();
        (void)music_p.load();
        (void)hs_error.load();
        ticks_release();
        wait_tick_or_key();
    }
    breaker.join();
    stop_timer();
    const std::string text = fakes::read_file(log.path());
    const std::string offs = fakes::log_hex(fakes::all_notes_off());
    ASSERT_GE(text.size(), offs.size() + 1);
    EXPECT_EQ(text.substr(text.size() - offs.size() - 1), offs + "\n");
    EXPECT_EQ(sound.heard.back(), "off " + std::to_string(ticks.ticks()) + " 63");
}

TEST_F(Wiring, ALogThatCannotBeCreatedRefusesAndInstallsNothing) {
    host::HostConfig cfg;
    cfg.device_log = "/nonexistent-dir/log";
    host::ThreadTickSource ticks(false);
    std::string error;
    EXPECT_EQ(app::wire_emulated_device(cfg, ticks, nullptr, *this, error), nullptr);
    EXPECT_EQ(error, "cannot create the device log \"/nonexistent-dir/log\": No such file or "
                     "directory");
    EXPECT_EQ(the_ticks, nullptr);
    EXPECT_EQ(bios_lpt_base(), 0);
}

} // namespace
