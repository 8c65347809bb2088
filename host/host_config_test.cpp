// The host settings from the environment: every accepted form and the refusals.
#include "host/host_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using host::AudioKind;
using host::ClockKind;
using host::HostConfig;
using host::PortKind;

// Clears the four variables before and after each test, so that neither the caller's environment
// nor an earlier test decides a result. vars has to name every variable read_host_config looks at.
class HostSettings : public ::testing::Test {
  protected:
    const char* vars[4] = {"QUORVELANDINE_PORT", "QUORVELANDINE_CLOCK", "QUORVELANDINE_AUDIO",
                           "QUORVELANDINE_DEVICE_LOG"};
    void SetUp() override {
        for (auto v : vars)
            unsetenv(v);
    }
    void TearDown() override { SetUp(); }
    bool read(HostConfig& c, std::string& err) { return host::read_host_config(c, err); }
};

// The variables are truly unset here, so getenv returns null; the tables below cover the empty
// string, which must give the same defaults.
TEST_F(HostSettings, UnsetMeansTheEmulationOnTheRealClock) {
    HostConfig c;
    std::string err;
    ASSERT_TRUE(read(c, err));
    EXPECT_EQ(c.port, PortKind::sim);
    EXPECT_EQ(c.clock, ClockKind::real);
    EXPECT_EQ(c.audio, AudioKind::live);
    EXPECT_EQ(c.device_log, "");
}

// Every accepted form of the port, with both ends of the late range, 1 and 100000.
TEST_F(HostSettings, PortValues) {
    struct {
        const char* value;
        PortKind port;
        std::uint32_t late;
        const char* path;
    } cases[] = {
        {"", PortKind::sim, 0, ""},
        {"sim", PortKind::sim, 0, ""},
        {"none", PortKind::none, 0, ""},
        {"sim:dead", PortKind::sim_dead, 0, ""},
        {"sim:stuck", PortKind::sim_stuck, 0, ""},
        {"sim:late=1", PortKind::sim_late, 1, ""},
        {"sim:late=100000", PortKind::sim_late, 100000, ""},
        {"/dev/parport0", PortKind::parport, 0, "/dev/parport0"},
    };
    for (const auto& c : cases) {
        // The last argument makes setenv replace the value the previous row left.
        setenv("QUORVELANDINE_PORT", c.value, 1);
        HostConfig cfg;
        std::string err;
        ASSERT_TRUE(read(cfg, err)) << c.value << ": " << err;
        EXPECT_EQ(cfg.port, c.port) << c.value;
        if (c.port == PortKind::sim_late) {
            EXPECT_EQ(cfg.late_reads, c.late) << c.value;
        }
        EXPECT_EQ(cfg.port_path, c.path) << c.value;
    }
}

// Each row breaks one rule. For the late count, 100001 has six digits and fails on the range,
// 99999999999 is refused for its length before any arithmetic, and -5 and 12x fail on a character
// that is no digit. A port path without its leading slash is not taken as a path, and .wav alone
// has nothing before the ending.
TEST_F(HostSettings, UnknownValuesAreRefusedInOneLineNamingTheVariable) {
    struct {
        const char* var;
        const char* value;
    } cases[] = {
        {"QUORVELANDINE_PORT", "SIM"},
        {"QUORVELANDINE_PORT", "sim:late=0"},
        {"QUORVELANDINE_PORT", "sim:late=100001"},
        {"QUORVELANDINE_PORT", "sim:late="},
        {"QUORVELANDINE_PORT", "sim:late=-5"},
        {"QUORVELANDINE_PORT", "sim:late=12x"},
        {"QUORVELANDINE_PORT", "sim:late=99999999999"},
        {"QUORVELANDINE_PORT", "dev/parport0"},
        {"QUORVELANDINE_PORT", "sim:"},
        {"QUORVELANDINE_CLOCK", "slow"},
        {"QUORVELANDINE_CLOCK", "FAST"},
        {"QUORVELANDINE_AUDIO", "speaker"},
        {"QUORVELANDINE_AUDIO", ".wav"},
        {"QUORVELANDINE_AUDIO", ".WAV"},
        {"QUORVELANDINE_AUDIO", "x.wave"},
        {"QUORVELANDINE_AUDIO", "out.mp3"},
    };
    for (const auto& c : cases) {
        // Without this a bad port from an earlier row would still be set, and since the port is
        // checked first, the error would name it instead of the clock or audio variable.
        SetUp();
        setenv(c.var, c.value, 1);
        HostConfig cfg;
        std::string err;
        EXPECT_FALSE(read(cfg, err)) << c.var << "=" << c.value;
        EXPECT_NE(err.find(c.var), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
}

// All three settings are given at once, to show that reading one does not disturb the others.
TEST_F(HostSettings, ClockAudioAndLogAreKept) {
    setenv("QUORVELANDINE_CLOCK", "fast", 1);
    setenv("QUORVELANDINE_AUDIO", "/tmp/out.wav", 1);
    setenv("QUORVELANDINE_DEVICE_LOG", "/tmp/dev.log", 1);
    HostConfig c;
    std::string err;
    ASSERT_TRUE(read(c, err)) << err;
    EXPECT_EQ(c.clock, ClockKind::fast);
    EXPECT_EQ(c.audio, AudioKind::wav);
    EXPECT_EQ(c.audio_path, "/tmp/out.wav");
    EXPECT_EQ(c.device_log, "/tmp/dev.log");
    struct {
        const char* value;
        AudioKind kind;
    } audio[] = {{"", AudioKind::live},     {"auto", AudioKind::live},
                 {"off", AudioKind::off},   {"x.WAV", AudioKind::wav},
                 {"x.Wav", AudioKind::wav}, {"/a b/x.wAV", AudioKind::wav}};
    for (const auto& a : audio) {
        setenv("QUORVELANDINE_AUDIO", a.value, 1);
        // The same c is read into again and again, which works because read_host_config resets it
        // first.
        EXPECT_TRUE(read(c, err)) << a.value;
        EXPECT_EQ(c.audio, a.kind) << a.value;
        // The path repeats the raw value even for auto and off.
        EXPECT_EQ(c.audio_path, a.value);
    }
    setenv("QUORVELANDINE_CLOCK", "real", 1);
    // The audio variable still holds the last row's .wav name, so only the clock changes here.
    ASSERT_TRUE(read(c, err));
    EXPECT_EQ(c.clock, ClockKind::real);
}

} // namespace
