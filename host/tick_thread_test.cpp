// The tick thread: the absolute grid, fast ticks, and the guarantees the main program
// relies on (a stopped or held source runs no tick, ticks never overlap).
#include "host/tick_thread.h"
#include "testing/timed_tick_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::ThreadTickSource;

std::atomic<int> inside{0};
std::atomic<bool> overlapped{false};
std::atomic<bool> busy_flag{false};
std::atomic<int> handled{0};
std::atomic<int> sleep_ms{0};
std::atomic<int> busy_for{0}; // busy ticks left

// Counts its ticks, notes an overlap, sleeps and stays busy as told.
class Handler : public platform::TickHandler {
  public:
    void tick() override {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++handled;
        if (int ms = sleep_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (busy_for.load() > 0 && --busy_for == 0) busy_flag = false;
        inside.fetch_sub(1);
    }
    bool busy() const override { return busy_flag.load(); }
};
Handler handler;

class TickThread : public ::testing::Test {
  protected:
    void SetUp() override {
        inside = 0;
        overlapped = false;
        busy_flag = false;
        handled = 0;
        sleep_ms = 0;
        busy_for = 0;
    }
    static void wait_ticks(ThreadTickSource& t, std::uint32_t n) {
        while (t.ticks() < n)
            t.wait(-1);
    }
};

TEST_F(TickThread, DueTimesLieOnTheExactGrid) {
    fakes::TimedTickSource t(false);
    t.start(&handler);
    wait_ticks(t, 25);
    t.stop();
    const std::vector<std::int64_t> due = t.due(), woke = t.woke();
    ASSERT_GE(due.size(), 25u);
    const std::int64_t first = host::TICK_NUM / platform::TIMER_HZ;
    for (std::size_t k = 1; k <= due.size(); ++k) {
        std::int64_t ideal =
            (static_cast<std::int64_t>(k) * host::TICK_NUM) / platform::TIMER_HZ - first;
        EXPECT_EQ(due[k - 1] - due[0], ideal) << "tick " << k;
        EXPECT_GE(woke[k - 1], due[k - 1]) << "tick " << k;
    }
    EXPECT_FALSE(overlapped);
}

TEST_F(TickThread, FastRunsBackToBackOnlyWhileBusy) {
    fakes::TimedTickSource t(true);
    EXPECT_FALSE(t.realtime());
    busy_for = 3000;
    busy_flag = true;
    t.start(&handler);
    wait_ticks(t, 3004);
    t.stop();
    const std::vector<std::int64_t> due = t.due(), woke = t.woke();
    // While busy a tick is due the moment it runs (unless this thread was too slow to
    // look within a normal period); idle ones keep the normal spacing.
    int back_to_back = 0;
    for (std::size_t i = 0; i < 3000; ++i)
        back_to_back += due[i] == woke[i];
    EXPECT_GT(back_to_back, 1500); // on the normal rate none would be
    for (std::size_t i = 3001; i + 1 < due.size(); ++i) {
        std::int64_t gap = due[i + 1] - due[i];
        EXPECT_TRUE(gap == host::TICK_NUM / platform::TIMER_HZ ||
                    gap == host::TICK_NUM / platform::TIMER_HZ + 1)
            << gap;
    }
    EXPECT_FALSE(overlapped);
}

// The watch loop's guarantee on the fast clock: one tick per pass, none behind its back.
TEST_F(TickThread, FastBusyTicksComeOneAPassOfTheWatchLoop) {
    ThreadTickSource t(true);
    busy_flag = true;
    t.start(&handler);
    std::this_thread::sleep_for(std::chrono::milliseconds(40)); // three normal periods
    EXPECT_EQ(t.ticks(), 0u);
    for (std::uint32_t pass = 1; pass <= 500; ++pass) {
        t.wait(-1);
        ASSERT_EQ(t.ticks(), pass);
    }
    t.stop();
    EXPECT_FALSE(overlapped);
}

TEST_F(TickThread, StopReturnsOnlyWhenNoTickRuns) {
    ThreadTickSource t(false);
    sleep_ms = 30;
    t.start(&handler);
    while (inside.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.stop();
    EXPECT_EQ(inside.load(), 0);
    int n = handled.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(handled.load(), n);

    // Counting goes on across starts: the run's tick numbers.
    std::uint32_t before = t.ticks();
    sleep_ms = 0;
    t.start(&handler);
    wait_ticks(t, before + 2);
    t.stop();
    EXPECT_EQ(static_cast<std::uint32_t>(handled.load()), t.ticks());
}

// Two ways ticks come back to back: the fast clock while busy, and a real-clock handler
// slower than the period (with real-time scheduling when allowed, as root).
struct BackToBack {
    const char* name;
    bool fast;
    int handler_ms;
    int rounds;
};
void PrintTo(const BackToBack& c, std::ostream* os) {
    *os << c.name;
}

class HeldTickThread : public TickThread, public ::testing::WithParamInterface<BackToBack> {};

TEST_P(HeldTickThread, HeldSourceRunsNoTick) {
    const BackToBack& c = GetParam();
    ThreadTickSource t(c.fast);
    busy_flag = true;
    sleep_ms = c.handler_ms;
    t.start(&handler);
    wait_ticks(t, 3);
    for (int round = 0; round < c.rounds; ++round) {
        t.hold();
        std::uint32_t n = t.ticks();
        EXPECT_EQ(inside.load(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(t.ticks(), n);
        t.release();
        wait_ticks(t, n + 1);
    }
    busy_flag = false;
    t.stop();
    EXPECT_FALSE(overlapped);
}

INSTANTIATE_TEST_SUITE_P(TickThread, HeldTickThread,
                         ::testing::Values(BackToBack{"FastWhileBusy", true, 0, 20},
                                           BackToBack{"SlowHandler", false, 20, 8}),
                         [](const ::testing::TestParamInfo<BackToBack>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(TickThread, ShutdownStopsForGoodFromAnotherThread) {
    ThreadTickSource t(false);
    std::atomic<int> stops{0};
    t.on_stop([&] { ++stops; });
    t.start(&handler);
    wait_ticks(t, 2);
    std::thread breaker([&] { t.shutdown(); });
    breaker.join();
    EXPECT_EQ(inside.load(), 0);
    std::uint32_t c = t.ticks();
    t.start(&handler); // does nothing now
    for (int i = 0; i < 4; ++i)
        t.wait(-1); // sleeps a tick each, returns
    EXPECT_EQ(t.ticks(), c);
    EXPECT_GE(stops.load(), 1);
}

// A stop of the whole program (Ctrl-Z): no tick while suspended, and the grid moves on by
// the time suspended, so the ticks due meanwhile are not fired late one after another.
TEST_F(TickThread, SuspendHoldsTheTicksAndResumeMovesTheGrid) {
    fakes::TimedTickSource t(false);
    t.start(&handler);
    wait_ticks(t, 3);
    t.suspend();
    const std::uint32_t held = t.ticks();
    const std::int64_t held_ns = host::monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t.ticks(), held);
    t.resume();
    const std::int64_t away_ns = host::monotonic_ns() - held_ns;
    wait_ticks(t, held + 4);
    t.stop();
    const std::vector<std::int64_t> due = t.due(), woke = t.woke();
    ASSERT_GE(due.size(), held + 4u);
    const std::int64_t period = host::TICK_NUM / platform::TIMER_HZ;
    for (std::size_t i = 1; i < due.size(); ++i) {
        std::int64_t step = due[i] - due[i - 1];
        if (i == held) { // across the suspension: one period and the time away
            EXPECT_GE(step, away_ns - period) << "tick " << i + 1;
            EXPECT_LE(step, away_ns + 2 * period) << "tick " << i + 1;
        } else
            EXPECT_NEAR(step, period, 1) << "tick " << i + 1;
    }
}

} // namespace

namespace {

using host::WakeMargin;

// The early wake-up: covers the lateness the ticks meet, within its bounds, and forgets
// a lone peak so one bad wake-up does not make every later spin long.
TEST(WakeMargin, CoversRecentLatenessWithinBounds) {
    struct Case {
        const char* what;
        std::int64_t late_ns;
        int times;
        std::int64_t min_ns, max_ns;
    };
    const Case cases[] = {
        {"none", 0, 200, WakeMargin::MIN_NS, WakeMargin::MIN_NS + WakeMargin::GUARD_NS},
        {"steady 60 us", 60000, 200, 60000 + WakeMargin::GUARD_NS, 60000 + WakeMargin::GUARD_NS},
        {"huge", 5000000, 3, WakeMargin::MAX_NS, WakeMargin::MAX_NS},
        {"negative", -1000, 50, WakeMargin::MIN_NS, WakeMargin::MIN_NS + WakeMargin::GUARD_NS},
    };
    for (const Case& c : cases) {
        WakeMargin m;
        for (int i = 0; i < c.times; ++i)
            m.learn(c.late_ns);
        EXPECT_GE(m.ns(), c.min_ns) << c.what;
        EXPECT_LE(m.ns(), c.max_ns) << c.what;
    }

    WakeMargin m;
    m.learn(250000);
    EXPECT_GE(m.ns(), 250000);
    for (int i = 0; i < 73 * 5; ++i) // five seconds of ticks woken on time
        m.learn(5000);
    EXPECT_LT(m.ns(), 30000);
}

} // namespace
