/*
 * Maps the core's register-level port calls onto the object in the_port, comparing absolute
 * addresses with its base. With no port object, reads give 0xFF, the base is 0, and writes do
 * nothing.
 */
#include "platform/device_protocol.h"
#include "platform/machine.h"

namespace platform {

std::uint16_t Machine::bios_lpt_base() {
    return the_port ? the_port->base() : 0;
}

std::uint8_t Machine::port_in(std::uint16_t addr) {
    // The base is checked first: otherwise base 0 would answer at address 1.
    if (the_port && the_port->base() && addr == the_port->base() + STATUS_OFFSET)
        return the_port->read_status();
    return 0xFF;
}

void Machine::port_out(std::uint16_t addr, std::uint8_t v) {
    if (!the_port || !the_port->base()) return;
    if (addr == the_port->base())
        the_port->write_data(v);
    else if (addr == the_port->base() + CONTROL_OFFSET)
        the_port->write_control(v);
}

void Machine::disable_interrupts() {
    if (the_port) the_port->interrupts_off();
}
void Machine::enable_interrupts() {
    if (the_port) the_port->interrupts_on();
}

} // namespace platform
