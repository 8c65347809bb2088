// Every signal that ends, stops or continues the program is taken by one thread of ours,
// started before anything that could block, so a break works from the first instruction
// to the last and always ends with the tick source stopped and the terminal restored.
#pragma once

#include <functional>
#include <string>

namespace host {

struct SignalActions {
    // A break or the normal end, whichever comes first, once: stop the ticks, silence
    // the device, write out what is pending.
    std::function<void()> wind_down;
    // Before the program stops for Ctrl-Z, and after it continues.
    std::function<void()> stop, resume;
};

// First thing in main: takes the break, ending, stop and continue signals away from every
// thread started later, ignores SIGPIPE and SIGXFSZ (a closed pipe or a file size limit
// is seen as a failed write), and starts the watch thread. false and error on failure.
bool start_signal_watch(std::string& error);

// Runs f while no signal is being handled: for putting the host in place and taking it
// down, so the watch never sees half of it.
void with_signal_watch_held(const std::function<void()>& f);

// What the watch does; call with the watch held or before anything can arrive.
void set_signal_actions(SignalActions a);

// The normal end: winds down once, or waits for a break's wind-down already under way.
// A break that comes later still ends the program by its own signal.
void end_run();

// Last thing before the program returns from main: a break taken while it was ending
// (the watch may still be waiting for its turn) ends it by its signal instead.
void end_by_a_break_taken();

} // namespace host
