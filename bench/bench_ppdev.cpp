// What a printer port costs the link through ppdev: one status read (an ioctl) against
// the budget of 999 reads a wait, and whole note-on packets sent by the link's own code.
// Statically linked, so that it runs in the test guest of tests/ppdev as on a machine
// with a real port.
//   bench_ppdev [/dev/parportN] [reads]
#include "host/ppdev_port.h"
#include "platform/device_protocol.h"
#include "platform/platform.h"
#include "player/player.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 7;
constexpr double TICK_US = 1e6 * 16384 / 1193182;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds for each of n calls of f, the median of ROUNDS rounds.
template <class F> double per_call_us(long n, F f) {
    std::vector<double> rounds;
    for (int r = 0; r < ROUNDS; ++r) {
        auto t0 = Clock::now();
        for (long i = 0; i < n; ++i)
            f();
        rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                         static_cast<double>(n));
    }
    return median(rounds);
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "/dev/parport0";
    const long reads = argc > 2 ? std::atol(argv[2]) : 200000;
    if (reads <= 0) {
        std::fprintf(stderr, "bench_ppdev: the count of reads must be a positive number\n");
        return 2;
    }
    auto port = host::PpdevPort::open(path);
    if (port->base() == 0) return 1; // the reason is told already

    const int budget_reads = platform::HANDSHAKE_BUDGET - 1;
    double read_us = per_call_us(reads, [&] { (void)port->read_status(); });
    std::printf("one status read through ppdev: %.3f us (median of %d rounds of %ld)\n", read_us,
                ROUNDS, reads);
    std::printf("a wait's budget, %d reads: %.1f us; a byte at worst, 2 x %d: %.1f us\n",
                budget_reads, budget_reads * read_us, budget_reads, 2 * budget_reads * read_us);
    std::printf("a device that never shows ready, the all-notes-off group (128 x %d reads): "
                "%.1f ms in one tick of %.2f ms\n",
                budget_reads, 128 * budget_reads * read_us / 1e3, TICK_US / 1e3);

    // The link's own code on its own player; the score and its buffers stay unused.
    static core::Player player;
    player.the_port = port.get();
    player.point_link_at(port->base());
    const long packets = std::max(1L, reads / 10);
    double packet_us = per_call_us(packets, [] {
        player.fill_packet(core::EVENT_TAG, 5);
        player.send_packet();
    });
    if (player.hs_error != 0) {
        std::printf("a note-on packet: the link's handshake failed with code %d\n",
                    player.hs_error.load());
        return 1;
    }
    std::printf("a note-on packet (4 bytes, each 2 reads, a data and two control writes) sent "
                "by the link: %.2f us, %.3f us a register access\n",
                packet_us, packet_us / 20);
    return 0;
}
