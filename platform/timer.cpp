/*
 * Forwards timer calls to one installed tick source, held as a plain pointer and not owned. Until
 * set_tick_source has run, hooking starts nothing, waits return at once and the counters read 0.
 */
#include "platform/timer.h"

#include "platform/console.h"

namespace platform {

namespace {

TickSource* the_ticks = nullptr;

} // namespace

void set_tick_source(TickSource* t) {
    the_ticks = t;
}
TickSource* tick_source() {
    return the_ticks;
}

void timer_hook(TickHandler handler, BusyTest busy) {
    if (the_ticks) the_ticks->start(handler, busy);
}
void timer_unhook() {
    if (the_ticks) the_ticks->stop();
}
void timer_chain_previous() {
    if (the_ticks) the_ticks->previous_handler();
}
void timer_end_of_interrupt() {
    if (the_ticks) the_ticks->end_of_interrupt();
}
void wait_tick_or_key() {
    // With no console there is no descriptor to watch, and -1 leaves the tick alone to end the
    // wait.
    if (the_ticks) the_ticks->wait(console() ? console()->wait_fd() : -1);
}
void wait_tick() {
    if (the_ticks) the_ticks->wait(-1);
}
std::uint32_t current_tick() {
    return the_ticks ? the_ticks->ticks() : 0;
}
void ticks_hold() {
    if (the_ticks) the_ticks->hold();
}
void ticks_release() {
    if (the_ticks) the_ticks->release();
}
std::uint64_t tick_began_usec() {
    return the_ticks ? the_ticks->tick_began_usec() : 0;
}

} // namespace platform
