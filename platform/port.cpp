/*
 * Maps port addresses onto the installed port's registers, relative to its base; without a port,
 * reads give 0xFF and writes are dropped.
 */
#include "platform/port.h"

#include "platform/device_protocol.h"

namespace platform {

namespace {

Port* the_port = nullptr;

} // namespace

void set_port(Port* p) {
    the_port = p;
}
Port* port() {
    return the_port;
}

std::uint16_t bios_lpt_base() {
    return the_port ? the_port->base() : 0;
}

std::uint8_t port_in(std::uint16_t addr) {
    // A base of 0 is ruled out first, or address 1 would count as the status register of a port
    // that isn't there.
    if (the_port && the_port->base() && addr == the_port->base() + STATUS_OFFSET)
        return the_port->read_status();
    return 0xFF;
}

void port_out(std::uint16_t addr, std::uint8_t v) {
    if (!the_port || !the_port->base()) return;
    // With base 0x378, 0x378 takes data and 0x37A control; 0x379 matches neither and is ignored.
    if (addr == the_port->base())
        the_port->write_data(v);
    else if (addr == the_port->base() + CONTROL_OFFSET)
        the_port->write_control(v);
}

void disable_interrupts() {
    if (the_port) the_port->interrupts_off();
}
void enable_interrupts() {
    if (the_port) the_port->interrupts_on();
}

} // namespace platform
