// The emulated device behind the real link: its modes, the commands it hears, the log.
#include "builder/score.h"
#include "device/emulated_device.h"
#include "player/link.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "testing/helpers.h"
#include "testing/manual_tick_source.h"
#include "testing/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace core;

namespace fs = std::filesystem;

namespace {

using device::DeviceMode;

// Ticks by hand, with a wake-up time of 1000 x the tick number.
struct StampedTicks : fakes::ManualTickSource {
    std::uint64_t tick_began_usec() const override { return 1000ull * count; }
};

using fakes::read_file;

class Device : public ::testing::Test, public Player {
  protected:
    StampedTicks ticks;
    fakes::HeardSound sound;
    fs::path log = fs::temp_directory_path() / ("qv_devlog_" + std::to_string(getpid()));

    void SetUp() override {
        the_ticks = &ticks;
        fs::remove(log);
        hs_error = 0;
    }
    void TearDown() override { fs::remove(log); }
    // Sends one pair through the link as the sequencer would.
    void send(device::EmulatedDevice& dev, std::uint8_t tag, std::uint8_t pitch) {
        the_port = &dev;
        start_timer();
        stop_timer();
        fill_packet(tag, pitch);
        send_packet();
    }
};

TEST_F(Device, ModesAnswerTheHandshakeAsTheirNamesSay) {
    struct {
        const char* what;
        DeviceMode mode;
        std::uint32_t late;
        int code;
        std::size_t heard;
    } cases[] = {
        {"normal", DeviceMode::normal, 0, 0, 2},
        {"dead", DeviceMode::dead, 0, 1, 0},
        {"stuck", DeviceMode::stuck, 0, 2, 0},
        {"late=1", DeviceMode::late, 1, 0, 2},
        {"late=999", DeviceMode::late, 999, 0, 2},
        {"late=1000", DeviceMode::late, 1000, 1, 0},
        {"late=100000", DeviceMode::late, 100000, 1, 0},
    };
    for (const auto& c : cases) {
        sound.heard.clear();
        device::EmulatedDevice dev(c.mode, c.late, &sound, "", &ticks);
        EXPECT_EQ(dev.base(), 0x378);
        hs_error = 0;
        send(dev, 20, 5);
        send(dev, 20, 0x85);
        EXPECT_EQ(hs_error, c.code) << c.what;
        EXPECT_EQ(sound.heard.size(), c.heard) << c.what;
        // Every wait of a late device is as late as the first: the second packet too.
        hs_error = 0;
        send(dev, 20, 6);
        EXPECT_EQ(hs_error, c.code) << c.what << ", third packet";
    }
}

TEST_F(Device, DecodesNoteOnAndNoteOff) {
    device::EmulatedDevice dev(DeviceMode::normal, 0, &sound, "", &ticks);
    ticks.count = 7;
    send(dev, 20, 0x40); // note-on -64
    send(dev, 20, 0xFF); // note-off -1
    ticks.count = 8;
    send(dev, 20, 0x3F); // note-on 63
    EXPECT_EQ(sound.heard, (std::vector<std::string>{"on 7 -64", "off 7 -1", "on 8 63"}));

    // Bytes that start no command are dropped; the next command is heard as usual.
    the_port = &dev;
    for (std::uint8_t b : {0x12, 0x00}) {
        packet[0] = b;
        packet_len = 1;
        send_packet();
    }
    sound.heard.clear();
    send(dev, 20, 0x81);
    EXPECT_EQ(sound.heard, (std::vector<std::string>{"off 8 1"}));

    device::EmulatedDevice silent(DeviceMode::normal, 0, nullptr, "", &ticks); // no sound at all
    send(silent, 20, 5);
    EXPECT_EQ(hs_error, 0);
}

TEST_F(Device, LogsOneLinePerTickThatTookBytes) {
    std::ofstream(log) << "earlier run\n";
    {
        device::EmulatedDevice dev(DeviceMode::normal, 0, nullptr, log.string(), &ticks);
        ticks.count = 3;
        send(dev, 20, 5);
        send(dev, 20, 0xFD);
        ticks.count = 4; // nothing taken: no line
        ticks.count = 12;
        send(dev, 20, 0x81);
        dev.flush_log();
        EXPECT_EQ(read_file(log),
                  "earlier run\n3 3000: D0 05 14 00 D8 FD 14\n12 12000: D8 01 14\n");
    }
    // A device that takes nothing writes nothing.
    device::EmulatedDevice stuck(DeviceMode::stuck, 0, nullptr, log.string(), &ticks);
    send(stuck, 20, 5);
    stuck.flush_log();
    EXPECT_EQ(read_file(log), "earlier run\n3 3000: D0 05 14 00 D8 FD 14\n12 12000: D8 01 14\n");
}

TEST_F(Device, LogThatCannotBeOpenedSaysWhyAndWritesNothing) {
    fs::path fifo = log.string() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path, why;
    } cases[] = {
        {"/nonexistent/dir/dev.log", "No such file or directory"},
        {fifo.string(), "a FIFO that nobody reads"}, // not waited for
        {fs::temp_directory_path().string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        {
            device::EmulatedDevice dev(DeviceMode::normal, 0, nullptr, c.path, &ticks);
            EXPECT_EQ(dev.log_error(), c.why) << c.path;
            send(dev, 20, 5);
            dev.flush_log();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
    }
    fs::remove(fifo);
}

// Lines reach the file while the run goes on, each as soon as its tick is over, without
// a stop of the ticks: what a killed run leaves behind.
TEST_F(Device, LogLinesAreWrittenOutWhileTicksGoOn) {
    device::EmulatedDevice dev(DeviceMode::normal, 0, nullptr, log.string(), &ticks);
    ticks.count = 3;
    send(dev, 20, 5);
    ticks.count = 4; // tick 3 is over
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = read_file(log);
    }
    EXPECT_EQ(text, "3 3000: D0 05 14 00\n");
    send(dev, 20, 0x85); // tick 4 is still running: its line stays open
    std::this_thread::sleep_for(
        std::chrono::milliseconds(3 * device::EmulatedDevice::LOG_PERIOD_MS));
    EXPECT_EQ(read_file(log), "3 3000: D0 05 14 00\n");
    dev.flush_log();
    EXPECT_EQ(read_file(log), "3 3000: D0 05 14 00\n4 4000: D8 05 14\n");
}

} // namespace
