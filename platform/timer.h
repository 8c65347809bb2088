// The timer: a handler run once a tick.
#pragma once

#include <cstdint>

namespace platform {

// What a tick source runs once a tick, and asks whether a score is playing.
class TickHandler {
  public:
    virtual ~TickHandler() = default;
    virtual void tick() = 0;
    virtual bool busy() const = 0;
};

// Stands in for the timer interrupt: calls the handler once a tick. A tick's work never
// overlaps another's, and stop() returns only when no tick is running any more.
class TickSource {
  public:
    virtual ~TickSource() = default;
    // Hook the handler and run its tick() every tick from one period after now on; its
    // busy() tells a source that runs faster while a score plays whether one is playing.
    virtual void start(TickHandler* handler) = 0;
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

} // namespace platform
