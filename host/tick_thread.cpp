#include "host/tick_thread.h"

#include "platform/tell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace host {

namespace {

constexpr std::int64_t PERIOD_NS = TICK_NUM / platform::TIMER_HZ;
constexpr std::int64_t PERIOD_REM = TICK_NUM % platform::TIMER_HZ;
constexpr int FIFO_PRIORITY = 10;

timespec to_timespec(std::int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

void fail(const char* what, int err) {
    platform::tell("tick source: %s: %s", what, std::strerror(err));
}

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause(); // lets a sibling hyperthread run while this one spins
#endif
}

// Taken as early as static initialisation allows: the program's start for the log.
const std::int64_t program_start = monotonic_ns();

} // namespace

std::int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts); // cannot fail for this clock
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t ns_since_start() {
    return monotonic_ns() - program_start;
}

ThreadTickSource::ThreadTickSource(bool fast, bool allow_realtime) : fast_(fast) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    // A main program that holds the lock for a moment is lifted to the tick's priority.
    if (int e = pthread_mutexattr_setprotocol(&ma, PTHREAD_PRIO_INHERIT); e != 0)
        fail("no priority inheritance", e);
    if (int e = pthread_mutex_init(&m_, &ma); e != 0) fail("mutex", e);
    pthread_mutexattr_destroy(&ma);

    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    if (int e = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC); e != 0) fail("monotonic wait", e);
    if (int e = pthread_cond_init(&cv_, &ca); e != 0) fail("condition", e);
    pthread_condattr_destroy(&ca);

    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) fail("eventfd", errno);

    if (int e = pthread_create(&thread_, nullptr, thread_main, this); e != 0) {
        fail("cannot start the tick thread", e);
        return;
    }
    have_thread_ = true;
    // A tick thread that runs back to back must not starve the program: never real-time.
    if (!fast_ && allow_realtime) {
        sched_param sp{};
        sp.sched_priority = FIFO_PRIORITY;
        int e = pthread_setschedparam(thread_, SCHED_FIFO, &sp);
        if (e == 0)
            realtime_ = true;
        else if (e != EPERM)
            fail("SCHED_FIFO", e); // not granted: normal scheduling, as expected
    }
}

ThreadTickSource::~ThreadTickSource() {
    lock_from_main();
    quit_ = true;
    installed_ = false;
    pthread_cond_broadcast(&cv_);
    unlock_from_main();
    if (have_thread_) pthread_join(thread_, nullptr);
    if (event_fd_ >= 0) close(event_fd_);
    pthread_cond_destroy(&cv_);
    pthread_mutex_destroy(&m_);
}

void* ThreadTickSource::thread_main(void* self) {
    // Wake-ups as close to the due time as the kernel allows.
    if (prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0) fail("timer slack", errno);
    static_cast<ThreadTickSource*>(self)->run();
    return nullptr;
}

void WakeMargin::learn(std::int64_t late_ns) {
    if (late_ns < 0) late_ns = 0;
    peak_ -= peak_ / 16; // a lateness peak is forgotten within a fraction of a second
    if (late_ns > peak_) peak_ = late_ns;
    margin_ = peak_ + GUARD_NS;
    if (margin_ < MIN_NS) margin_ = MIN_NS;
    if (margin_ > MAX_NS) margin_ = MAX_NS;
}

void ThreadTickSource::advance_due() {
    due_ns_ += PERIOD_NS;
    due_rem_ += PERIOD_REM;
    if (due_rem_ >= platform::TIMER_HZ) {
        due_rem_ -= platform::TIMER_HZ;
        ++due_ns_;
    }
}

// A tick thread with SCHED_FIFO that runs ticks back to back would take the lock back
// the moment it lets go (a higher-priority task steals a contended lock), keeping a
// normal-priority caller out for as long as the ticks keep coming. So a caller says it
// is waiting first; the tick thread checks that before each tick and steps aside.
void ThreadTickSource::lock_from_main() {
    waiting_.fetch_add(1);
    pthread_mutex_lock(&m_);
    waiting_.fetch_sub(1);
}

void ThreadTickSource::unlock_from_main() {
    if (aside_) pthread_cond_broadcast(&cv_); // a tick thread that stepped aside looks again
    pthread_mutex_unlock(&m_);
}

void ThreadTickSource::start(platform::TickHandler* handler) {
    lock_from_main();
    if (!shut_) {
        handler_ = handler;
        due_ns_ = monotonic_ns();
        due_rem_ = 0;
        advance_due(); // the first tick one period from now
        installed_ = true;
        pthread_cond_broadcast(&cv_);
    }
    unlock_from_main();
}

void ThreadTickSource::stop() {
    lock_from_main(); // no tick runs while we hold it
    installed_ = false;
    pthread_cond_broadcast(&cv_);
    if (on_stop_) on_stop_();
    unlock_from_main();
}

void ThreadTickSource::shutdown() {
    lock_from_main();
    shut_ = true;
    shut_flag_ = true;
    installed_ = false;
    pthread_cond_broadcast(&cv_);
    if (on_stop_) on_stop_();
    unlock_from_main();
    notify_main();
}

void ThreadTickSource::suspend() {
    lock_from_main(); // no tick runs while we hold it
    if (!suspended_) {
        suspended_ = true;
        suspended_at_ = monotonic_ns();
    }
    unlock_from_main();
}

void ThreadTickSource::resume() {
    lock_from_main();
    if (suspended_) {
        suspended_ = false;
        due_ns_ += monotonic_ns() - suspended_at_;
        pthread_cond_broadcast(&cv_);
    }
    unlock_from_main();
}

void ThreadTickSource::hold() {
    lock_from_main();
}
void ThreadTickSource::release() {
    unlock_from_main();
}

void ThreadTickSource::on_stop(std::function<void()> f) {
    lock_from_main();
    on_stop_ = std::move(f);
    unlock_from_main();
}

void ThreadTickSource::notify_main() {
    if (event_fd_ < 0) return;
    std::uint64_t one = 1;
    // EAGAIN only when the counter is about to overflow: the main program is woken anyway.
    if (write(event_fd_, &one, sizeof one) < 0 && errno != EAGAIN) {
        static std::atomic<bool> told{false};
        platform::tell_once(told, "tick source: cannot wake the main program: %s",
                            std::strerror(errno));
    }
}

// One tick's work, under m_, on whichever thread runs it.
void ThreadTickSource::tick(std::int64_t due, std::int64_t woke) {
    began_usec_.store(static_cast<std::uint64_t>((woke - program_start) / 1000));
    count_.fetch_add(1);
    handler_->tick();
    advance_due();
    ticked(due, woke);
}

bool ThreadTickSource::playing() const {
    return handler_ && handler_->busy();
}

bool ThreadTickSource::fast_and_busy() const {
    return fast_ && playing();
}

void ThreadTickSource::run() {
    pthread_mutex_lock(&m_);
    while (!quit_) {
        // Stepping aside: the wait lets go of the lock, and whoever waits for it says
        // so when it is done (unlock_from_main), so it gets in before the next tick.
        const bool someone_waits = waiting_.load() > 0;
        if (!installed_ || suspended_ || someone_waits) {
            aside_ = someone_waits;
            pthread_cond_wait(&cv_, &m_);
            aside_ = false;
            continue;
        }
        // The fast clock's busy ticks run in the main program's wait(); the tick that
        // ends the score wakes this thread for the normal rate again.
        if (fast_and_busy()) {
            pthread_cond_wait(&cv_, &m_);
            continue;
        }
        // While a piece plays: wake a margin early, then spin the rest on the clock
        // (without the lock, so the main program can look meanwhile).
        const std::int64_t due = due_ns_;
        const bool precise = playing();
        const std::int64_t wake = precise ? due - margin_.ns() : due;
        std::int64_t now = monotonic_ns();
        if (now < wake) {
            timespec ts = to_timespec(wake);
            int e = pthread_cond_timedwait(&cv_, &m_, &ts);
            if (e == ETIMEDOUT && precise) margin_.learn(monotonic_ns() - wake);
            if (e != 0 && e != ETIMEDOUT && e != EINTR) fail("timed wait", e);
            continue; // a stop, start or shutdown may have come meanwhile
        }
        if (now < due) {
            pthread_mutex_unlock(&m_);
            while (monotonic_ns() < due)
                spin_pause();
            pthread_mutex_lock(&m_);
            continue;
        }
        tick(due, monotonic_ns());
        notify_main();
    }
    pthread_mutex_unlock(&m_);
}

void ThreadTickSource::wait(int key_fd) {
    const std::int64_t period_ms = PERIOD_NS / 1000000 + 1;
    if (shut_flag_.load()) {
        // After a break no tick comes: sleep instead of letting a watch loop spin.
        timespec ts = to_timespec(PERIOD_NS);
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return;
    }
    std::uint32_t c = count_.load();
    if (c != seen_) { // a tick ran since the last pass looked
        seen_ = c;
        return;
    }
    if (fast_ && tick_here()) {
        seen_ = count_.load();
        return;
    }
    std::uint64_t drained;
    if (event_fd_ >= 0 && read(event_fd_, &drained, sizeof drained) < 0 && errno != EAGAIN)
        fail("cannot read the tick event", errno);
    c = count_.load();
    if (c != seen_) {
        seen_ = c;
        return;
    }
    pollfd fds[2] = {{event_fd_, POLLIN, 0}, {key_fd, POLLIN, 0}};
    // Bounded, so a tick source that is not running can never hang the program.
    int r = poll(fds, key_fd >= 0 ? 2 : 1, static_cast<int>(4 * period_ms));
    if (r < 0 && errno != EINTR) fail("poll", errno);
    seen_ = count_.load();
}

// The fast clock while a score plays: the next tick at once, on this thread, so the
// watch loop looks between every two ticks without waking the tick thread or waiting
// for it. Afterwards the normal rate goes on from this tick.
bool ThreadTickSource::tick_here() {
    lock_from_main();
    bool here = installed_ && !shut_ && !suspended_ && fast_and_busy();
    if (here) {
        std::int64_t now = monotonic_ns();
        due_ns_ = now;
        due_rem_ = 0;
        tick(now, now);
        if (!fast_and_busy()) pthread_cond_broadcast(&cv_); // the score is over
    }
    unlock_from_main();
    return here;
}

} // namespace host
