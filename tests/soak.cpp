// The soak run: one run of the built player (under the sanitizers in `make soak`) plays
// every example and then hundreds of random pieces, one after another from the menu, on
// the fast clock. Each play's device log must be its score; the process's memory and
// descriptors must stay flat; at the end it must exit cleanly, leak check included.
//   soak [--pieces N] [--seed S]
#include "platform/platform.h"
#include "testing/helpers.h"
#include "testing/scripted_console.h"
#include "tests/device_log.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using fakes::Bytes;

namespace {

int pieces_wanted = 300;
unsigned seed = 1;

constexpr int SLOTS = 26; // the menu's letters; a slot's file is rewritten before each play
using qvtest::MENU_END;

// A random piece the parser takes: phrases of notes, rests, fillers and some junk, and
// voices that play, transpose and repeat them in counted loops.
Bytes random_piece(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Bytes f;
    if (pick(4) == 0) f.insert(f.end(), {0xAA, 0x80, 1, 2, 3, 4, 5}); // never just before 0xFF
    int phrases = 1 + pick(6);
    for (int n = 0; n < phrases; ++n) {
        f.insert(f.end(), {0xAA, static_cast<std::uint8_t>(2 * n + pick(2))});
        for (int k = pick(24); k > 0; --k) {
            int r = pick(100);
            int code = r < 90 ? pick(87) : r < 95 ? 127 : 87 + pick(168);
            if (code == 255) code = 254;
            int dur = pick(50) == 0 ? 12 + pick(116) : pick(12);
            if (pick(5) == 0) dur |= 0x80;
            f.insert(f.end(), {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(dur)});
        }
        f.push_back(0xFF);
    }
    for (int v = 0; v < 4; ++v) {
        if (pick(10) == 0) continue; // a voice without its record
        Bytes body;
        int loop_from = -1;
        for (int c = 1 + pick(8); c > 0; --c) {
            int pair_no = static_cast<int>(body.size()) / 2 + 1;
            switch (pick(10)) {
            case 0:
                body.insert(body.end(), {3, static_cast<std::uint8_t>(pick(256))});
                break;
            case 1:
                if (loop_from < 0) {
                    body.insert(body.end(), {6, static_cast<std::uint8_t>(pick(4))});
                    loop_from = pair_no + 1;
                } else {
                    body.insert(body.end(), {1, static_cast<std::uint8_t>(loop_from)});
                    loop_from = -2; // one loop a voice
                }
                break;
            case 2:
                body.insert(body.end(), {static_cast<std::uint8_t>(pick(2) ? 0 : 5), 7});
                break;
            default:
                body.insert(body.end(), {2, static_cast<std::uint8_t>(pick(phrases + 1))});
            }
        }
        if (loop_from > 0) body.insert(body.end(), {1, static_cast<std::uint8_t>(loop_from)});
        f.insert(f.end(), {0xAA, static_cast<std::uint8_t>(20 + 2 * v)});
        f.insert(f.end(), body.begin(), body.end());
        f.push_back(0xFF);
    }
    f.push_back(0xFF);
    return f;
}

struct Sample {
    long rss_kb = 0;
    int fds = 0;
};

Sample sample(pid_t pid) {
    Sample s;
    std::istringstream status(fakes::read_file(fs::path("/proc") / std::to_string(pid) / "status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atol(line.c_str() + 6);
    for ([[maybe_unused]] const auto& e :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd"))
        ++s.fds;
    return s;
}

// The player, started in dir with its standard input and output on pipes.
class Player {
  public:
    pid_t pid = -1;
    int to = -1, from = -1;
    std::string out; // everything read so far
    std::size_t menus = 0, scanned = 0;

    void start(const fs::path& dir) {
        int in_pipe[2], out_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        ASSERT_EQ(pipe(out_pipe), 0);
        std::string log = "QUORVELANDINE_DEVICE_LOG=" + (dir / "device.log").string();
        std::string err = (dir / "stderr").string();
        std::string prog = qvtest::program().string();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child only sets up and starts the player; any failure is exit 126.
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (e < 0 || dup2(in_pipe[0], 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(e, 2) < 0)
                _exit(126);
            for (int fd = 3; fd < 256; ++fd)
                close(fd);
            if (chdir(dir.c_str()) != 0) _exit(126);
            char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
            std::vector<std::string> env_s = {
                "PATH=/usr/bin:/bin",          "QUORVELANDINE_AUDIO=off",
                "QUORVELANDINE_CLOCK=fast",    log,
                "ASAN_OPTIONS=detect_leaks=1", "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"};
            std::vector<char*> env;
            for (auto& e2 : env_s)
                env.push_back(e2.data());
            env.push_back(nullptr);
            execve(prog.c_str(), argv, env.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        to = in_pipe[1];
        from = out_pipe[0];
    }
    void send(char key) { ASSERT_EQ(write(to, &key, 1), 1); }
    // Reads until the text holds `count` menus in all, or the output ends; false on a
    // minute without progress or an early end.
    bool wait_menus(std::size_t count) {
        for (;;) {
            for (std::size_t at = out.find(MENU_END, scanned); at != std::string::npos;
                 at = out.find(MENU_END, scanned)) {
                ++menus;
                scanned = at + MENU_END.size();
            }
            if (menus >= count) return true;
            if (!read_some()) return false;
        }
    }
    bool read_some() {
        pollfd p{from, POLLIN, 0};
        if (poll(&p, 1, 60'000) <= 0) return false;
        char buf[65536];
        ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // ESC, the rest of the output, and the exit status.
    int finish() {
        send(static_cast<char>(platform::KEY_ESC));
        close(to);
        while (read_some()) {
        }
        close(from);
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

std::string slot_name(int slot) {
    return std::string(1, static_cast<char>('A' + slot)) + ".MUS";
}

TEST(Soak, EveryPlayIsItsScoreAndNothingGrows) {
    fs::path dir = qvtest::scratch_dir("soak");
    std::vector<std::pair<std::string, Bytes>> pieces;
    for (const auto& [name, bytes] : fakes::example_pieces())
        pieces.emplace_back(name + ".MUS", bytes);
    std::mt19937 rng(seed);
    for (int i = 0; i < pieces_wanted; ++i)
        pieces.emplace_back("random " + std::to_string(i), random_piece(rng));
    for (int s = 0; s < SLOTS; ++s)
        std::ofstream(dir / slot_name(s), std::ios::binary) << "\xFF";

    Player player;
    player.start(dir);
    ASSERT_TRUE(player.wait_menus(1)) << player.out;

    auto began = std::chrono::steady_clock::now();
    std::vector<Sample> samples;
    std::size_t log_read = 0;
    long groups = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& [name, bytes] = pieces[i];
        int slot = static_cast<int>(i % SLOTS);
        std::ofstream(dir / slot_name(slot), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        player.send(static_cast<char>('a' + slot));
        ASSERT_TRUE(player.wait_menus(i + 2)) << name << ": the menu did not come back";

        // Only what this play added: the log of a long soak is large.
        std::ifstream log_file(dir / "device.log", std::ios::binary);
        log_file.seekg(static_cast<std::streamoff>(log_read));
        std::string added((std::istreambuf_iterator<char>(log_file)), {});
        log_read += added.size();
        auto got = qvtest::log_lines(added);
        auto want = qvtest::expected_groups(std::string(bytes.begin(), bytes.end()), name);
        ASSERT_EQ(got.size(), want.size() + 1) << name;
        for (std::size_t g = 0; g < want.size(); ++g) {
            ASSERT_EQ(got[g].tick - got[0].tick, want[g].tick) << name << ", group " << g;
            ASSERT_EQ(got[g].bytes, want[g].bytes) << name << ", group " << g;
        }
        ASSERT_EQ(got.back().bytes, qvtest::all_notes_off()) << name;
        groups += static_cast<long>(want.size());
        samples.push_back(sample(player.pid));
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    int status = player.finish();
    std::string err = fakes::read_file(dir / "stderr");
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");

    // Flat: the same descriptors after every play, and no growth of the resident set
    // once the first tenth of the plays has warmed the process up.
    const Sample& warm = samples[samples.size() / 10];
    long max_rss = 0;
    for (const auto& s : samples) {
        EXPECT_EQ(s.fds, samples.front().fds);
        max_rss = std::max(max_rss, s.rss_kb);
    }
    EXPECT_LE(samples.back().rss_kb - warm.rss_kb, 1024) << "resident set grew";
    std::printf("soak: %zu plays (%zu examples, %d random, seed %u) in %.1f s, %ld groups "
                "checked against their scores\n"
                "soak: resident set %ld kB after the first play, %ld kB after %zu, %ld kB at "
                "the end, %ld kB at most; %d descriptors after every play; exit %d\n",
                pieces.size(), pieces.size() - static_cast<std::size_t>(pieces_wanted),
                pieces_wanted, seed, seconds, groups, samples.front().rss_kb, warm.rss_kb,
                samples.size() / 10 + 1, samples.back().rss_kb, max_rss, samples.front().fds,
                status);
    if (!HasFailure()) fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pieces") == 0)
            pieces_wanted = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: soak [--pieces N] [--seed S]\n");
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
