// How the emulated sound device answers the handshake.
#pragma once

namespace device {

// normal: ready, and takes each strobed byte; dead: never ready; stuck: always ready,
// never takes a byte; late: ready only after a number of status reads in each wait.
enum class DeviceMode { normal, dead, stuck, late };

} // namespace device
