// The Python module's benchmark (bench_python.py) from C, beside it: four pieces rendered
// by four threads at once against one thread rendering the four, each piece so many
// frames a call, median of the rounds (each one thread, then four). What the library
// gives on threads with no interpreter's lock to hand over:
//   bench_threads [FILE.MUS [ROUNDS]]
#include "piece_file.h"

#include <quorvelandine.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool one(const std::vector<unsigned char>& bytes, std::size_t frames) {
    qv_piece* p = qv_open(bytes.data(), bytes.size(), nullptr, 0);
    if (p == nullptr) return false;
    std::vector<std::int16_t> samples(frames);
    while (qv_render(p, samples.data(), frames) > 0) {
    }
    qv_close(p);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const char* path = bench::piece_path(argc, argv, "bench_threads FILE.MUS [ROUNDS]");
    if (path == nullptr) return 2;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const std::vector<unsigned char> bytes = bench::piece_bytes(path);
    if (bytes.empty() || !one(bytes, 8192)) {
        std::fprintf(stderr, "bench_threads: cannot open %s as a piece\n", path);
        return 1;
    }
    for (const std::size_t frames : {std::size_t{8192}, std::size_t{65536}}) {
        std::vector<double> alone, together, ratio;
        for (int r = 0; r < rounds; ++r) {
            Clock::time_point t = Clock::now();
            for (int k = 0; k < 4; ++k)
                one(bytes, frames);
            alone.push_back(seconds_since(t));
            t = Clock::now();
            std::vector<std::thread> four;
            for (int k = 0; k < 4; ++k)
                four.emplace_back([&] { one(bytes, frames); });
            for (auto& th : four)
                th.join();
            together.push_back(seconds_since(t));
            ratio.push_back(alone.back() / together.back());
        }
        std::sort(ratio.begin(), ratio.end());
        const double a = median(alone), b = median(together);
        std::printf("bench_threads: %s, four pieces %zu frames at a time: %.1f ms on one thread, "
                    "%.1f ms on four threads: %.2fx (medians of %d rounds; rounds %.2fx to "
                    "%.2fx)\n",
                    path, frames, a * 1e3, b * 1e3, a / b, rounds, ratio.front(), ratio.back());
    }
    return 0;
}
