// Where the emulated device's notes go. Every call carries the tick in which the device
// took the command; the sound of tick t starts at (t - 1) x 16384 / 1193182 s.
// Calls come from the tick thread and must not block or allocate.
#pragma once

#include <cstdint>

namespace device {

class Sound {
  public:
    virtual ~Sound() = default;
    virtual void note_on(std::uint32_t tick, std::int8_t pitch) = 0;
    virtual void note_off(std::uint32_t tick, std::int8_t pitch) = 0;
    // End of the run (normal end or a break): let what sounds die away, complete files.
    virtual void finish() = 0;
    // From any thread, for a stop of the whole program (Ctrl-Z): hold the output where it
    // is, and go on from there.
    virtual void pause(bool) {}
    // After finish(): the output failed while running (told on standard error).
    virtual bool failed() const { return false; }
};

} // namespace device
