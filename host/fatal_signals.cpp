/*
 * Runs one registered function when a fatal signal arrives, then raises the signal again with its
 * default action, so the process still dies of it. The function runs inside the handler and must
 * keep to async-signal-safe calls.
 */
#include "host/fatal_signals.h"

#include "platform/tell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace host {

namespace {

void (*the_put_right)() = nullptr;

void on_fatal_signal(int sig) {
    if (the_put_right) the_put_right();
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void on_fatal_signal_run(void (*put_right)()) {
    the_put_right = put_right;
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS})
        if (sigaction(s, &sa, nullptr) != 0)
            platform::tell("cannot watch signal %d: %s", s, std::strerror(errno));
}

} // namespace host
