// The settings as the emulated device and its sound take them.
#include "app/device_settings.h"

#include <gtest/gtest.h>

namespace {

// The table pairs the three ports that have their own case with the three that fall to the
// switch's default.
TEST(DeviceSettings, EachPortSettingGivesItsDeviceMode) {
    const struct {
        host::PortKind port;
        device::DeviceMode mode;
    } cases[] = {
        {host::PortKind::sim, device::DeviceMode::normal},
        {host::PortKind::none, device::DeviceMode::normal},
        {host::PortKind::sim_dead, device::DeviceMode::dead},
        {host::PortKind::sim_stuck, device::DeviceMode::stuck},
        {host::PortKind::sim_late, device::DeviceMode::late},
        {host::PortKind::parport, device::DeviceMode::normal},
    };
    // EXPECT_EQ carries on after a mismatch, so one run shows each wrong row, with the port's
    // number to tell which.
    for (const auto& c : cases)
        EXPECT_EQ(app::device_mode(c.port), c.mode) << static_cast<int>(c.port);
}

TEST(DeviceSettings, EachAudioSettingGivesItsSound) {
    EXPECT_EQ(app::sound_kind(host::AudioKind::live), audio::SoundKind::live);
    EXPECT_EQ(app::sound_kind(host::AudioKind::off), audio::SoundKind::off);
    // wav comes from the return after the switch, not from inside it.
    EXPECT_EQ(app::sound_kind(host::AudioKind::wav), audio::SoundKind::wav);
}

} // namespace
