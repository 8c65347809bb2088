// The printer port the device is wired to.
#pragma once

#include <cstdint>

namespace platform {

// The printer port's registers as the link uses them: status in, data and control out,
// and the bracket that keeps a packet's bytes together.
class Port {
  public:
    virtual ~Port() = default;
    virtual std::uint16_t base() const = 0; // 0: there is no port
    virtual std::uint8_t read_status() = 0;
    virtual void write_data(std::uint8_t v) = 0;
    virtual void write_control(std::uint8_t v) = 0;
    virtual void interrupts_off() {}
    virtual void interrupts_on() {}
};

} // namespace platform
