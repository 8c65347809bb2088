/*
 * Passes the timer calls on to the tick source in the_ticks. Without a source the waits return at
 * once, so a loop around them does not pause, and current_tick() stays 0.
 */
#include "platform/machine.h"

namespace platform {

void Machine::timer_hook(TickHandler* handler) {
    if (the_ticks) the_ticks->start(handler);
}
void Machine::timer_unhook() {
    if (the_ticks) the_ticks->stop();
}
void Machine::timer_chain_previous() {
    if (the_ticks) the_ticks->previous_handler();
}
void Machine::timer_end_of_interrupt() {
    if (the_ticks) the_ticks->end_of_interrupt();
}
void Machine::wait_tick_or_key() {
    // With no console, -1 leaves only the tick to end the wait.
    if (the_ticks) the_ticks->wait(the_console ? the_console->wait_fd() : -1);
}
void Machine::wait_tick() {
    if (the_ticks) the_ticks->wait(-1);
}
std::uint32_t Machine::current_tick() {
    return the_ticks ? the_ticks->ticks() : 0;
}
void Machine::ticks_hold() {
    if (the_ticks) the_ticks->hold();
}
void Machine::ticks_release() {
    if (the_ticks) the_ticks->release();
}

} // namespace platform
