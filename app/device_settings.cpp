/*
 * Maps two host settings, the port and the audio kind, to the values the emulated device and its
 * sound take.
 */
#include "app/device_settings.h"

namespace app {

device::DeviceMode device_mode(host::PortKind port) {
    switch (port) {
    case host::PortKind::sim_dead:
        return device::DeviceMode::dead;
    case host::PortKind::sim_stuck:
        return device::DeviceMode::stuck;
    case host::PortKind::sim_late:
        return device::DeviceMode::late;
    // Catches sim, none and parport, so a port kind without its own case gives a normal device.
    default:
        return device::DeviceMode::normal;
    }
}

audio::SoundKind sound_kind(host::AudioKind audio) {
    switch (audio) {
    case host::AudioKind::live:
        return audio::SoundKind::live;
    case host::AudioKind::off:
        return audio::SoundKind::off;
    case host::AudioKind::wav:
        break;
    }
    return audio::SoundKind::wav;
}

} // namespace app
