#include "host/signal_watch.h"

#include "host/terminal_mode.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace host {

namespace {

// Signals whose default action ends the program (apart from the synchronous faults,
// which the terminal's own handler covers), SIGTSTP and SIGCONT. SIGXFSZ is ignored
// instead: a write past a file size limit then fails and is reported like a full disk.
constexpr int FIXED_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,   SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGXCPU,   SIGVTALRM, SIGPROF,
                                 SIGPOLL, SIGPWR,  SIGSTKFLT, SIGTSTP,   SIGCONT};

std::mutex watch_mutex;
SignalActions actions;   // under watch_mutex
bool wound_down = false; // under watch_mutex
bool stopped = false;    // under watch_mutex
sigset_t watched;
std::atomic<int> break_taken{0}; // the signal of a break the watch has taken, from then on

void wind_down_once() {
    if (wound_down) return;
    wound_down = true;
    if (actions.wind_down) actions.wind_down();
}

// Dies of sig, as its default action would, so a calling shell sees it. sig must be
// blocked in this thread.
[[noreturn]] void die_of(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig); // pending on this thread until it is unblocked
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);
}

// Ends the program by sig once what it has to put right is done.
[[noreturn]] void end_by(int sig) {
    break_taken.store(sig); // the normal end may be under way: it ends by sig, too
    {
        std::lock_guard<std::mutex> lock(watch_mutex); // waits for a normal end under way
        wind_down_once();
        restore_terminal();
        die_of(sig);
    }
}

void resume_program() {
    std::lock_guard<std::mutex> lock(watch_mutex);
    take_terminal_again();
    if (!stopped) return; // continued after a stop we did not make: the mode is all we can mend
    stopped = false;
    if (actions.resume && !wound_down) actions.resume();
}

void stop_program() {
    {
        std::lock_guard<std::mutex> lock(watch_mutex);
        if (actions.stop && !wound_down) actions.stop();
        lend_terminal();
        stopped = true;
    }
    // Stop by SIGTSTP itself, so the shell reports the job as stopped by it.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGTSTP);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr); // the program stops here until SIGCONT
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    resume_program();
}

void* watch(void*) {
    for (;;) {
        int sig = 0;
        if (sigwait(&watched, &sig) != 0) continue;
        if (sig == SIGTSTP)
            stop_program();
        else if (sig == SIGCONT)
            resume_program();
        else
            end_by(sig);
    }
}

} // namespace

bool start_signal_watch(std::string& error) {
    sigemptyset(&watched);
    for (int s : FIXED_SIGNALS)
        sigaddset(&watched, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&watched, s);
    if (int e = pthread_sigmask(SIG_BLOCK, &watched, nullptr); e != 0) {
        error = std::string("cannot take over the break signals: ") + std::strerror(e);
        return false;
    }
    for (int s : {SIGPIPE, SIGXFSZ}) {
        if (std::signal(s, SIG_IGN) == SIG_ERR) {
            error = std::string("cannot ignore signal ") + std::to_string(s) + ": " +
                    std::strerror(errno);
            return false;
        }
    }
    pthread_t t;
    if (int e = pthread_create(&t, nullptr, watch, nullptr); e != 0) {
        error = std::string("cannot start the break watch: ") + std::strerror(e);
        return false;
    }
    pthread_detach(t);
    return true;
}

void with_signal_watch_held(const std::function<void()>& f) {
    std::lock_guard<std::mutex> lock(watch_mutex);
    f();
}

void set_signal_actions(SignalActions a) {
    actions = std::move(a);
}

void end_run() {
    std::lock_guard<std::mutex> lock(watch_mutex);
    wind_down_once();
}

void end_by_a_break_taken() {
    int sig = break_taken.load();
    // One that has come but that the watch has not taken yet counts as well.
    sigset_t pending;
    if (sig == 0 && sigpending(&pending) == 0)
        for (int s = 1; s < NSIG && sig == 0; ++s)
            if (s != SIGTSTP && s != SIGCONT && sigismember(&watched, s) == 1 &&
                sigismember(&pending, s) == 1)
                sig = s;
    if (sig != 0) {
        restore_terminal();
        die_of(sig);
    }
}

} // namespace host
