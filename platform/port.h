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

void set_port(Port* p);
Port* port();

// The first printer port's base address as the BIOS records it; 0 when there is none.
std::uint16_t bios_lpt_base();
// IN and OUT on the port's addresses: base + 1 reads status, base and base + 2 write
// data and control. Other addresses read 0xFF and ignore writes.
std::uint8_t port_in(std::uint16_t addr);
void port_out(std::uint16_t addr, std::uint8_t v);
void disable_interrupts();
void enable_interrupts();

} // namespace platform
