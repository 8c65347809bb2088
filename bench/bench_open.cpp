// Opening a piece through the C API: the time of one qv_open of GREENSL.MUS on one
// thread, and how many opens eight threads make at once against one thread's rate. Only
// the public header is used, so the same source measures an older library too:
//   bench_open [FILE.MUS [THREADS [OPENS]]]
#include <quorvelandine.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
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

} // namespace

int main(int argc, char** argv) {
#ifdef QV_SOURCE_DIR_PATH
    const char* path = argc > 1 ? argv[1] : QV_SOURCE_DIR_PATH "/examples/GREENSL.MUS";
#else
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_open FILE.MUS [THREADS [OPENS]]\n");
        return 2;
    }
    const char* path = argv[1];
#endif
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const int opens = argc > 3 ? std::max(1, std::atoi(argv[3])) : 300;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    if (!in || bytes.empty() || !open_once(bytes)) {
        std::fprintf(stderr, "bench_open: cannot open %s as a piece\n", path);
        return 1;
    }
    for (int i = 0; i < 20; ++i) // warm up
        open_once(bytes);

    // One thread: each open timed.
    std::vector<double> each;
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < opens; ++i) {
        const Clock::time_point t = Clock::now();
        open_once(bytes);
        each.push_back(seconds_since(t));
    }
    const double one_rate = opens / seconds_since(t1);
    std::sort(each.begin(), each.end());

    // Many threads at once, started together.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < opens; ++i)
                open_once(bytes);
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    const double cpu0 = process_seconds();
    const Clock::time_point tn = Clock::now();
    go = true;
    for (auto& t : pool)
        t.join();
    const double wall = seconds_since(tn);
    const double many_rate = static_cast<double>(threads) * opens / wall;
    const double cores = (process_seconds() - cpu0) / wall;

    std::printf("bench_open: %s, one open: median %.3f ms, best %.3f ms; one thread %.0f "
                "opens/s, %d threads %.0f opens/s: %.2fx, %.1f cores busy\n",
                path, each[each.size() / 2] * 1e3, each.front() * 1e3, one_rate, threads, many_rate,
                many_rate / one_rate, cores);
    return 0;
}
