// The timer: a handler run once a tick.
#pragma once

#include <cstdint>

namespace platform {

using TickHandler = void (*)();
using BusyTest = bool (*)();

// Stands in for the timer interrupt: calls the handler once a tick. A tick's work never
// overlaps another's, and stop() returns only when no tick is running any more.
class TickSource {
  public:
    virtual ~TickSource() = default;
    // Hook the handler and run it every tick from one period after now on. busy tells a
    // source that runs faster while a score plays whether one is playing.
    virtual void start(TickHandler handler, BusyTest busy) = 0;
    virtual void stop() = 0;
    // The main program's pause between passes of a watch loop: returns after the next
    // tick has run, or sooner when a key may be waiting (key_fd readable; -1: none).
    virtual void wait(int key_fd) = 0;
    // The ticks delivered since the program started (the first tick is 1).
    virtual std::uint32_t ticks() const = 0;
    // What the system's own timer handler and the end of interrupt stand for here.
    virtual void previous_handler() {}
    virtual void end_of_interrupt() {}
    // Keep ticks out between hold() and release(): a look at what the handler writes
    // then never falls inside a tick. Held only for a few reads or writes.
    virtual void hold() {}
    virtual void release() {}
    // When the work of the tick being run (or of the last one) began, in microseconds
    // since the program started.
    virtual std::uint64_t tick_began_usec() const { return 0; }
};

void set_tick_source(TickSource* t);
TickSource* tick_source();

// Timer operations of the sequencer.
void timer_hook(TickHandler handler, BusyTest busy);
void timer_unhook();
void timer_chain_previous();
void timer_end_of_interrupt();
// Waits for the next tick or a key, whichever comes first.
void wait_tick_or_key();
// Waits for the next tick, whatever keys come.
void wait_tick();
std::uint32_t current_tick();
void ticks_hold();
void ticks_release();
std::uint64_t tick_began_usec();

} // namespace platform
