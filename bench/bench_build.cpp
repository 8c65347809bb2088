// How long the score builder takes over the files most likely to make it work hardest,
// and how long its listing gets: every example, the fuzz seeds and regressions, and any
// directories named on the command line (a grown fuzz corpus, say). Each file is built
// with debugging off, then on with every listing asked for; the slowest and the longest
// are reported.
#include "builder/builder.h"
#include "builder/score.h"
#include "testing/counting_console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Worst {
    double seconds = 0;
    std::string file;
};

void note(Worst& w, double s, const fs::path& p) {
    if (s > w.seconds) w = {s, p.filename().string()};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> dirs;
    for (const char* d : {"examples", "fuzz/seeds/music", "fuzz/regressions/build"})
        dirs.push_back(fs::path(QV_SOURCE_DIR_PATH) / d);
    for (int i = 1; i < argc; ++i)
        dirs.emplace_back(argv[i]);

    auto& con = fakes::counting<core::Builder>();
    Worst quiet, listed;
    std::size_t longest = 0, files = 0;
    std::string longest_file;
    for (const auto& d : dirs) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(d, ec)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::vector<std::uint8_t> f(std::istreambuf_iterator<char>(in), {});
            if (f.size() >= static_cast<std::size_t>(core::MUSIC_BUF_SIZE))
                continue; // loading refuses it
            auto len = static_cast<std::int16_t>(f.size());
            ++files;

            con.reset();
            auto t0 = Clock::now();
            con.parse_music(f.data(), len, 0);
            note(quiet, std::chrono::duration<double>(Clock::now() - t0).count(), e.path());

            con.reset();
            t0 = Clock::now();
            if (con.parse_music(f.data(), len, 1) == 0) con.show_score();
            std::size_t bytes = con.total();
            note(listed, std::chrono::duration<double>(Clock::now() - t0).count(), e.path());
            if (bytes > longest) {
                longest = bytes;
                longest_file = e.path().filename().string();
            }
        }
        if (ec && ec != std::errc::no_such_file_or_directory)
            std::fprintf(stderr, "bench_build: cannot list %s: %s\n", d.c_str(),
                         ec.message().c_str());
    }
    std::printf(
        "bench_build: %zu files; slowest build %.1f ms (%s) without debugging, %.1f ms (%s) "
        "with every listing; longest listing %zu bytes (%s)\n",
        files, quiet.seconds * 1e3, quiet.file.c_str(), listed.seconds * 1e3, listed.file.c_str(),
        longest, longest_file.c_str());
    return 0;
}
