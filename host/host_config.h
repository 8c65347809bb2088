// The settings that say what stands behind the machine on this host, read from the
// environment once at start.
#pragma once

#include <cstdint>
#include <string>

namespace host {

enum class PortKind { sim, none, sim_dead, sim_stuck, sim_late, parport };
enum class ClockKind { real, fast };
enum class AudioKind { live, off, wav };

struct HostConfig {
    PortKind port = PortKind::sim;     // QUORVELANDINE_PORT
    std::string port_path;             // for parport: the device file
    std::uint32_t late_reads = 0;      // for sim:late=N: N, 1 to 100000
    ClockKind clock = ClockKind::real; // QUORVELANDINE_CLOCK
    AudioKind audio = AudioKind::live; // QUORVELANDINE_AUDIO: unset/auto, off, a .wav path
    std::string audio_path;            // for wav: the file (.wav in any case)
    std::string device_log;            // QUORVELANDINE_DEVICE_LOG: a path, or "" for none
};

// Fills cfg from the environment. On an unknown value returns false with error set to
// one line naming the variable and what it accepts.
bool read_host_config(HostConfig& cfg, std::string& error);

} // namespace host
