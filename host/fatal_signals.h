// A fatal signal that still lets the program put things right.
#pragma once

namespace host {

// On a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS)
// runs put_right, which must be safe in a signal handler, then dies of the signal as it
// would have.
void on_fatal_signal_run(void (*put_right)());

} // namespace host
