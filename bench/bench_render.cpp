// End-to-end rendering speed: the program renders a four-voice example into a WAV file
// (`--render`, program start to the file closed, the process's whole life), and
// FluidSynth renders our MIDI export of it (`mus-midi`) with a General MIDI sound font
// (`-F`, its fast render), in the same run; both in multiples of real time, the ratio, and
// whether the goals (5,000x real time, 60x FluidSynth) are met. Both write a fresh file
// each run. Beside them, libquorvelandine in this process: the piece opened (built and
// played into the emulated device) and rendered into memory, and the floor of the work:
// the program's start, writing the file, the tone generator's work over the cores.
//   bench_render [PIECE.MUS] [SOUNDFONT.sf2]
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/synth.h"
#include "lib/include/quorvelandine.h"
#include "platform/tick_period.h"

namespace fs = std::filesystem;

namespace {

constexpr int RUNS = 11;
constexpr double TICK_SECONDS =
    static_cast<double>(platform::TIMER_COUNTS_PER_TICK) / static_cast<double>(platform::TIMER_HZ);

// The date and time (UTC), and the load averages, for the figures' record.
std::string now() {
    const std::time_t t = std::time(nullptr);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    return b;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Runs argv with the environment's additions; the wall time in seconds, or -1.
double run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout); // or the child's stdout would write it again
    auto t0 = std::chrono::steady_clock::now();
    pid_t p = fork();
    if (p < 0) {
        std::perror("bench_render: fork");
        return -1;
    }
    if (p == 0) {
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(p, &status, 0) < 0) {
        std::perror("bench_render: waitpid");
        return -1;
    }
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_render: %s failed (status %d)\n", argv[0].c_str(), status);
        return -1;
    }
    return t;
}

// Each run writes a fresh file, as a user rendering a new piece sees it: the file of
// the run before is removed before the clock starts (replacing an 8 MB file costs the
// kernel milliseconds of freeing and flushing that belong to neither program).
double median_time(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::vector<fs::path>& outputs) {
    std::vector<double> t;
    for (int i = 0; i < RUNS; ++i) {
        for (const fs::path& output : outputs) {
            std::error_code ec;
            fs::remove(output, ec);
            if (ec) {
                std::fprintf(stderr, "bench_render: cannot remove %s: %s\n", output.c_str(),
                             ec.message().c_str());
                return -1;
            }
        }
        double s = run(argv, env);
        if (s < 0) return -1;
        t.push_back(s);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The length of the rendered file from its frame count.
double wav_seconds(const fs::path& wav) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (f == nullptr) return 0;
    sf_close(f);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

std::vector<char> bytes_of(const fs::path& piece) {
    std::ifstream in(piece, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
}

struct LibraryTimes {
    double open = -1, whole = -1; // median seconds: qv_open alone; open, render and close
};

// The median of RUNS opens and renders of the piece's bytes at the rate, the whole piece
// asked for in one call (so the renderer shares it among its threads).
LibraryTimes library_times(const fs::path& piece, int rate) {
    const std::vector<char> bytes = bytes_of(piece);
    std::vector<double> open, whole;
    std::vector<std::int16_t> samples;
    for (int i = 0; i < RUNS; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        qv_piece* p = qv_open(bytes.data(), bytes.size(), nullptr, 0);
        auto t1 = std::chrono::steady_clock::now();
        if (!p || qv_set_rate(p, rate) != 0) {
            std::fprintf(stderr, "bench_render: the library refuses %s\n", piece.c_str());
            qv_close(p);
            return {};
        }
        samples.resize(qv_length_frames(p)); // outside the clock: a page touched for each
        std::fill(samples.begin(), samples.end(), 0);
        auto t2 = std::chrono::steady_clock::now();
        qv_render(p, samples.data(), samples.size());
        qv_close(p);
        auto t3 = std::chrono::steady_clock::now();
        open.push_back(std::chrono::duration<double>(t1 - t0).count());
        whole.push_back(std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count());
    }
    std::sort(open.begin(), open.end());
    std::sort(whole.begin(), whole.end());
    return {open[open.size() / 2], whole[whole.size() / 2]};
}

enum class Kind { plain, plain_one_thread, floats, stems };

// The median time of rendering the whole open piece (from its start) in the kind asked
// for; one thread: in calls short enough that the renderer keeps to the caller's.
double render_time(qv_piece* p, Kind kind) {
    const std::size_t frames = qv_length_frames(p);
    std::vector<std::int16_t> ints(kind == Kind::stems ? 4 * frames : frames);
    std::vector<float> floats(kind == Kind::floats ? frames : 0);
    std::fill(ints.begin(), ints.end(), 0);
    std::fill(floats.begin(), floats.end(), 0.0f);
    std::vector<double> t;
    for (int i = 0; i < RUNS; ++i) {
        qv_seek(p, 0);
        auto t0 = std::chrono::steady_clock::now();
        switch (kind) {
        case Kind::plain:
            qv_render(p, ints.data(), frames);
            break;
        case Kind::plain_one_thread:
            for (std::size_t at = 0; at < frames; at += 32768)
                qv_render(p, ints.data() + at, std::min<std::size_t>(32768, frames - at));
            break;
        case Kind::floats:
            qv_render_float(p, floats.data(), frames);
            break;
        case Kind::stems:
            qv_render_voices(p, ints.data(), frames);
            break;
        }
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Frames times the pitches sounding in each, from the notes (each with its release).
double voice_samples(qv_piece* p) {
    std::vector<qv_note> notes(qv_notes(p, nullptr, 0));
    qv_notes(p, notes.data(), notes.size());
    const double frames_a_tick = TICK_SECONDS * device::SAMPLE_RATE;
    double n = 0;
    for (const qv_note& note : notes)
        n += note.length * frames_a_tick + device::RELEASE_SAMPLES;
    return n;
}

// The median time of writing bytes into a fresh file in dir (the page cache's cost).
double write_time(const fs::path& dir, std::size_t bytes) {
    const std::vector<char> data(bytes, 1);
    std::vector<double> t;
    const fs::path f = dir / "write.bin";
    for (int i = 0; i < RUNS; ++i) {
        fs::remove(f);
        auto t0 = std::chrono::steady_clock::now();
        std::FILE* out = std::fopen(f.c_str(), "wb");
        if (out == nullptr) return -1;
        const bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
        if (std::fclose(out) != 0 || !ok) return -1;
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const fs::path piece =
        argc > 1 ? fs::path(argv[1]) : fs::path(QV_SOURCE_DIR_PATH) / "examples" / "GREENSL.MUS";
    const std::string font = argc > 2 ? argv[2] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const std::string program = QV_PROGRAM_PATH;
    fs::path dir = fs::temp_directory_path() / ("qv-bench-render-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "bench_render: cannot make %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    const fs::path wav = dir / "piece.wav", mid = dir / "piece.mid", synth = dir / "fluidsynth.wav";
    std::printf("%s, nproc %u, load average %s at the start\n", now().c_str(),
                std::thread::hardware_concurrency(), load().c_str());

    if (run({program, "--render", piece.string(), "-o", wav.string()}, {}) < 0) return 1;
    const double length = wav_seconds(wav);
    const double ours =
        median_time({program, "--render", piece.string(), "-o", wav.string()}, {}, {wav});
    std::printf("render %s (%.1f s): %.1f ms, %.0fx real time (median of %d)\n",
                piece.filename().c_str(), length, ours * 1e3, length / ours, RUNS);

    for (int rate : {device::SAMPLE_RATE, 48000}) {
        const LibraryTimes lib = library_times(piece, rate);
        if (lib.whole < 0) return 1;
        std::printf("library qv_open + qv_render at %d Hz, in one call: %.1f ms, %.0fx real time "
                    "(qv_open %.2f ms); --render takes %.1fx as long\n",
                    rate, lib.whole * 1e3, length / lib.whole, lib.open * 1e3, ours / lib.whole);
    }

    // Stems and floats beside the plain render, in the library, the whole piece in memory.
    const std::vector<char> bytes = bytes_of(piece);
    qv_piece* p = qv_open(bytes.data(), bytes.size(), nullptr, 0);
    if (p == nullptr) return 1;
    const double plain = render_time(p, Kind::plain);
    const double one = render_time(p, Kind::plain_one_thread);
    const double floats = render_time(p, Kind::floats);
    const double stems = render_time(p, Kind::stems);
    std::printf("library render, whole piece in one call: 16-bit %.1f ms; float %.1f ms "
                "(%.2fx); four voices apart %.1f ms (%.2fx); 16-bit on one thread %.1f ms\n",
                plain * 1e3, floats * 1e3, floats / plain, stems * 1e3, stems / plain, one * 1e3);
    std::vector<fs::path> stem_files;
    for (int v = 0; v < 4; ++v)
        stem_files.push_back(dir / ("piece.voice" + std::to_string(v) + ".wav"));
    const double ours_stems = median_time(
        {program, "--render", piece.string(), "--stems", "-o", wav.string()}, {}, stem_files);
    std::printf("render --stems (four files): %.1f ms, %.2fx the plain render\n", ours_stems * 1e3,
                ours_stems / ours);

    // The floor: starting the program, the tone generator's work spread over the cores
    // the renderer uses, and writing the file.
    const double start = median_time({program, "--version"}, {}, {});
    const double written = write_time(dir, fs::file_size(wav));
    const double vs = voice_samples(p);
    const unsigned cores = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    const double per = one / vs;
    std::printf("floor: start %.1f ms, writing %.1f MB %.1f ms, %.1f M voice-samples at "
                "%.2f ns each (%.1f ms on one thread, %.1f ms on %u); sum %.1f ms, "
                "--render %.1fx that\n",
                start * 1e3, static_cast<double>(fs::file_size(wav)) / 1e6, written * 1e3, vs / 1e6,
                per * 1e9, one * 1e3, one / cores * 1e3, cores,
                (start + written + one / cores) * 1e3, ours / (start + written + one / cores));
    qv_close(p);

    if (run({QV_MUS_MIDI_PATH, piece.string(), "-o", mid.string()}, {}) < 0) return 1;
    const double theirs = median_time({"fluidsynth", "-ni", "-q", "-F", synth.string(), "-r",
                                       std::to_string(device::SAMPLE_RATE), font, mid.string()},
                                      {}, {synth});
    if (theirs > 0) {
        std::printf("fluidsynth -F, our MIDI export (%s): %.1f ms, %.0fx real time; "
                    "ratio %.1f\n",
                    fs::path(font).filename().c_str(), theirs * 1e3, length / theirs,
                    theirs / ours);
    }
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("goals: %.0fx real time (5,000x: %s); %.1fx FluidSynth (60x: %s); "
                "load average %s at the end\n",
                length / ours, verdict(length / ours >= 5000), theirs / ours,
                verdict(theirs > 0 && theirs / ours >= 60), load().c_str());
    fs::remove_all(dir, ec);
    return 0;
}
