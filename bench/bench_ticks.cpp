// Plays a score of 2,200 ticks on the real clock through playback control, the tick
// thread and the emulated device, and reports each tick's lateness against the absolute
// grid, the drift at the end and the processor time used; on an idle machine and with
// every core busy, with real-time scheduling when granted and without.
//   bench_ticks [ticks]
#include "builder/score.h"
#include "device/emulated_device.h"
#include "host/tick_thread.h"
#include "player/sequencer.h"
#include "shell/shell.h"
#include "testing/timed_tick_source.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class SilentConsole : public platform::Console {
  public:
    void write(const char*, std::size_t) override {}
    int read_key() override { return 27; }
    bool key_waiting() override { return false; }
};

// A note on and off every other tick: a group due on every second tick.
void write_score(core::Shell& p, int ticks) {
    p.score_reset();
    for (int t = 0; t + 4 <= ticks; t += 4) {
        p.score_note_on(core::EVENT_TAG, static_cast<std::int16_t>(t % 24));
        p.score_delay(1);
        p.score_note_off(core::EVENT_TAG, static_cast<std::int16_t>(t % 24));
        p.score_delay(1);
    }
    p.score_end();
}

std::vector<pid_t> load_every_core() {
    std::vector<pid_t> kids;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n; ++i) {
        pid_t p = fork();
        if (p == 0) {
            volatile unsigned long x = 0;
            for (;;)
                x = x + 1;
        }
        if (p < 0) {
            std::perror("bench_ticks: fork");
            break;
        }
        kids.push_back(p);
    }
    return kids;
}

void unload(std::vector<pid_t>& kids) {
    for (pid_t p : kids) {
        if (kill(p, SIGKILL) != 0) std::perror("bench_ticks: kill");
        if (waitpid(p, nullptr, 0) < 0) std::perror("bench_ticks: waitpid");
    }
    kids.clear();
}

double cpu_seconds() {
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0) std::perror("bench_ticks: getrusage");
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void run(int ticks, bool busy, bool realtime) {
    fakes::TimedTickSource source(false, realtime);
    source.reserve(static_cast<std::size_t>(ticks) + 16);
    device::EmulatedDevice dev(device::DeviceMode::normal, 0, nullptr, "", &source);
    SilentConsole con;
    auto player = std::make_unique<core::Shell>();
    player->the_ticks = &source;
    player->the_port = &dev;
    player->the_console = &con;

    write_score(*player, ticks);
    std::vector<pid_t> kids;
    if (busy) kids = load_every_core();
    double cpu0 = cpu_seconds();
    std::int64_t t0 = host::monotonic_ns();
    player->playback_control();
    std::int64_t t1 = host::monotonic_ns();
    double cpu1 = cpu_seconds();
    unload(kids);

    const std::vector<std::int64_t> due = source.due(), woke = source.woke();
    std::vector<std::int64_t> late(due.size());
    for (std::size_t i = 0; i < due.size(); ++i)
        late[i] = woke[i] - due[i];
    // The piece's ticks only: the all-notes-off pair after the restart has its own grid.
    std::size_t n = std::min(late.size(), static_cast<std::size_t>(ticks));
    std::vector<std::int64_t> s(late.begin(), late.begin() + static_cast<long>(n));
    std::sort(s.begin(), s.end());
    auto pct = [&](double q) {
        return static_cast<double>(s[static_cast<std::size_t>(q * static_cast<double>(n - 1))]) /
               1e6;
    };
    std::int64_t span = due[n - 1] - due[0];
    // Tick k of a start is due floor(k x 16384e9 / 1193182) ns after it.
    std::int64_t ideal = static_cast<std::int64_t>(n) * host::TICK_NUM / platform::TIMER_HZ -
                         host::TICK_NUM / platform::TIMER_HZ;
    double wall = static_cast<double>(t1 - t0) / 1e9;
    std::printf("%-5s %-13s ticks %zu  lateness ms: median %.3f  p99 %.3f  max %.3f  last %.3f  "
                "drift %+.3f ms  cpu %.2f%% of %.1f s\n",
                busy ? "busy" : "idle", source.realtime() ? "SCHED_FIFO" : "normal", n, pct(0.5),
                pct(0.99), static_cast<double>(s.back()) / 1e6,
                static_cast<double>(late[n - 1]) / 1e6, static_cast<double>(span - ideal) / 1e6,
                100.0 * (cpu1 - cpu0) / wall, wall);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int ticks = argc > 1 ? std::atoi(argv[1]) : 2200;
    if (ticks < 8) ticks = 8;
    for (bool realtime : {true, false})
        for (bool busy : {false, true})
            run(ticks, busy, realtime);
    return 0;
}
