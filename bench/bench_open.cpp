// Opening a piece through the C API: the time of one qv_open of GREENSL.MUS, and how many
// opens eight threads make at once against one thread's rate. Each round runs one thread,
// then all of them, each for the same time, every thread opening until it is told to stop:
// so the rate is that of the threads all running, not of the last one finishing alone.
// Only the public header is used, so the same source measures an older library too:
//   bench_open [FILE.MUS [THREADS [SECONDS [ROUNDS]]]]
#include "piece_file.h"

#include <quorvelandine.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The processor time of the whole process so far: divided by the wall time of a stretch,
// how many cores it kept busy, which a loaded machine lowers but a lock holds at one.
double process_seconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) std::perror("bench_open: clock_gettime");
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool open_once(const std::vector<unsigned char>& bytes) {
    qv_piece* p = qv_open(bytes.data(), bytes.size(), nullptr, 0);
    qv_close(p);
    return p != nullptr;
}

struct Rate {
    double opens_per_second;
    double cores_busy;
};

// threads threads started together, opening for seconds.
Rate run(const std::vector<unsigned char>& bytes, int threads, double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> opened(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                open_once(bytes);
                ++n;
            }
            opened[static_cast<std::size_t>(k)] = n;
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    const double cpu0 = process_seconds();
    const Clock::time_point t0 = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool)
        t.join();
    const double wall = seconds_since(t0);
    long total = 0;
    for (long n : opened)
        total += n;
    return {static_cast<double>(total) / wall, (process_seconds() - cpu0) / wall};
}

} // namespace

int main(int argc, char** argv) {
    const char* path =
        bench::piece_path(argc, argv, "bench_open FILE.MUS [THREADS [SECONDS [ROUNDS]]]");
    if (path == nullptr) return 2;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const double seconds = argc > 3 ? std::max(0.05, std::atof(argv[3])) : 1.0;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    const std::vector<unsigned char> bytes = bench::piece_bytes(path);
    if (bytes.empty() || !open_once(bytes)) {
        std::fprintf(stderr, "bench_open: cannot open %s as a piece\n", path);
        return 1;
    }
    for (int i = 0; i < 20; ++i) // warm up
        open_once(bytes);

    // One open, timed 300 times.
    std::vector<double> each;
    for (int i = 0; i < 300; ++i) {
        const Clock::time_point t = Clock::now();
        open_once(bytes);
        each.push_back(seconds_since(t));
    }
    std::sort(each.begin(), each.end());
    std::printf("bench_open: %s, one open: median %.3f ms, best %.3f ms\n", path,
                each[each.size() / 2] * 1e3, each.front() * 1e3);

    std::vector<double> ratios;
    for (int r = 1; r <= rounds; ++r) {
        const Rate one = run(bytes, 1, seconds);
        const Rate many = run(bytes, threads, seconds);
        ratios.push_back(many.opens_per_second / one.opens_per_second);
        std::printf("  round %d: one thread %.0f opens/s, %d threads %.0f opens/s: %.2fx, %.1f "
                    "cores busy\n",
                    r, one.opens_per_second, threads, many.opens_per_second, ratios.back(),
                    many.cores_busy);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("bench_open: %d threads against one: median %.2fx (%.2fx to %.2fx, %d rounds of "
                "%.1f s)\n",
                threads, ratios[ratios.size() / 2], ratios.front(), ratios.back(), rounds, seconds);
    return 0;
}
