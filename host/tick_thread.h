// The timer interrupt on Linux: a thread that runs the tick handler at absolute due
// times on the monotonic clock, 16384 / 1193182 s apart, so no error ever accumulates.
#pragma once

#include "platform/platform.h"
#include "platform/tick_period.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <pthread.h>

namespace host {

// Nanoseconds on the monotonic clock, and since the program started.
std::int64_t monotonic_ns();
std::int64_t ns_since_start();

// The tick period as a whole number of nanoseconds plus a remainder in 1/1193182 ns.
constexpr std::int64_t TICK_NUM =
    platform::TIMER_COUNTS_PER_TICK * 1000000000LL; // ns x TIMER_HZ per tick

// How early the tick thread wakes before a due time while a piece plays, so that the
// kernel's wake-up lateness falls before the due time and only a short spin remains:
// the recent peak of that lateness, which fades slowly, plus a guard, within bounds.
class WakeMargin {
  public:
    static constexpr std::int64_t MIN_NS = 20000;
    static constexpr std::int64_t MAX_NS = 300000;
    static constexpr std::int64_t GUARD_NS = 10000;

    std::int64_t ns() const { return margin_; }
    // The lateness of one timed wake-up against the time asked for.
    void learn(std::int64_t late_ns);

  private:
    std::int64_t peak_ = MIN_NS;
    std::int64_t margin_ = MIN_NS + GUARD_NS;
};

class ThreadTickSource : public platform::TickSource {
  public:
    // fast: while the busy test says a score plays, each tick runs at once inside the
    // main program's wait(), so every pass of a watch loop sees every tick; else at the
    // normal rate on the tick thread, never with real-time scheduling. allow_realtime: ask
    // for SCHED_FIFO on the real clock.
    explicit ThreadTickSource(bool fast, bool allow_realtime = true);
    ~ThreadTickSource() override;
    ThreadTickSource(const ThreadTickSource&) = delete;
    ThreadTickSource& operator=(const ThreadTickSource&) = delete;

    void start(platform::TickHandler* handler) override;
    // Returns when no tick runs; none runs until the next start().
    void stop() override;
    void wait(int key_fd) override;
    std::uint32_t ticks() const override { return count_.load(); }
    void hold() override;
    void release() override;
    std::uint64_t tick_began_usec() const override { return began_usec_.load(); }

    // For a break: stops the ticks for good; start() does nothing from now on, and
    // wait() only sleeps a tick. Safe from any thread.
    void shutdown();

    // For a stop of the whole program (Ctrl-Z): from suspend() no tick runs until
    // resume(), which moves the tick grid on by the time in between, so no tick due
    // meanwhile is fired late. Safe from any thread.
    void suspend();
    void resume();

    bool realtime() const { return realtime_; }
    // Called in stop() and shutdown(), while no tick runs: for flushing what the ticks wrote.
    void on_stop(std::function<void()> f);

  protected:
    // After each tick, with its due and wake-up times (monotonic ns), wherever it ran: a
    // measuring source (testing/timed_tick_source.h) keeps them. One that overrides it
    // calls shutdown() in its destructor, so that no tick runs into it once it is gone.
    virtual void ticked(std::int64_t /*due*/, std::int64_t /*woke*/) {}

  private:
    static void* thread_main(void* self);
    void run();
    void advance_due();
    void tick(std::int64_t due, std::int64_t woke);
    bool fast_and_busy() const;
    bool playing() const;
    bool tick_here();
    void notify_main();
    // The main program's way into m_: announced first, so the tick thread steps aside
    // between two ticks even when it outranks the caller and would take the lock back.
    void lock_from_main();
    void unlock_from_main();

    const bool fast_;
    bool realtime_ = false;
    bool have_thread_ = false;
    pthread_t thread_{};
    pthread_mutex_t m_; // held by a tick, by stop() and by hold(); priority inheritance
    pthread_cond_t cv_; // on the monotonic clock
    int event_fd_ = -1; // tells the main program a tick ran

    // Under m_.
    bool installed_ = false;
    bool shut_ = false;
    bool quit_ = false;
    bool suspended_ = false;
    std::int64_t suspended_at_ = 0;
    platform::TickHandler* handler_ = nullptr;
    bool aside_ = false; // the tick thread has stepped aside for a caller of lock_from_main()
    WakeMargin margin_;
    std::int64_t due_ns_ = 0;
    std::int64_t due_rem_ = 0;
    std::function<void()> on_stop_;

    std::atomic<int> waiting_{0}; // callers of lock_from_main() not yet inside
    std::atomic<bool> shut_flag_{false};
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint64_t> began_usec_{0};
    std::uint32_t seen_ = 0; // the main program's: the tick count its last wait saw
};

} // namespace host
