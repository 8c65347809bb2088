// Rendering speed of the tone generator, in multiples of real time, and the processor
// time that live playback takes.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "audio/live_sound.h"
#include "device/synth.h"
#include "platform/tick_period.h"

namespace {

using device::SAMPLE_RATE;
using device::Synth;
using Clock = std::chrono::steady_clock;
// About 13.7 ms: bench_ticks.cpp gives the grid as 16384 counts at 1193182 Hz. Eight ticks then
// last about 0.11 s.
constexpr double TICK_SECONDS =
    static_cast<double>(platform::TIMER_COUNTS_PER_TICK) / static_cast<double>(platform::TIMER_HZ);

// Covers the threads of the whole process, so sound rendered on an audio thread counts too. Only
// differences between two readings mean anything.
double cpu_seconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) {
        std::perror("bench_synth: cannot read the processor time");
        return 0;
    }
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Four voices moving through a tune, a note change every 8 ticks (about 9 a second).
void four_voices(Synth& s, std::size_t step) {
    static const int chords[][4] = {
        {-12, 0, 4, 7}, {-7, -3, 2, 5}, {-5, -1, 2, 7}, {-12, 0, 4, 12}};
    const int* c = chords[step % 4];
    // Adding 3 is stepping back one modulo 4 without taking an unsigned step below zero: step 0
    // gives chord 3, step 5 gives chord 0.
    const int* prev = chords[(step + 3) % 4];
    // Pitches that neighbouring chords share stand in the same column, such as 2 in the second and
    // third. Each is therefore released just before it is struck again; in another column, a later
    // note_off could end the new note.
    for (int i = 0; i < 4; ++i) {
        s.note_off(prev[i]);
        s.note_on(c[i]);
    }
}

// Only 4 and 128 start notes; another count would time a synth with none.
double render_speed(int voices, double seconds) {
    Synth s;
    std::vector<std::int16_t> buf(512);
    const std::size_t total = static_cast<std::size_t>(seconds * SAMPLE_RATE);
    const std::size_t per_change = static_cast<std::size_t>(8 * TICK_SECONDS * SAMPLE_RATE);
    // These notes are struck once and held through all four rounds.
    if (voices == 128) {
        for (int p = -64; p < 64; ++p) {
            s.note_on(p);
        }
    }
    // One pass to warm caches and tables, then the timed one; the best of three.
    double best = 1e30;
    for (int round = 0; round < 4; ++round) {
        auto t0 = Clock::now();
        std::size_t next_change = 0;
        std::size_t step = 0;
        for (std::size_t done = 0; done < total; done += buf.size()) {
            // Changes fall on the first 512-sample block at or past their due position. Advancing
            // next_change by a fixed amount, not from done, keeps that rounding from adding up.
            if (voices == 4 && done >= next_change) {
                four_voices(s, step++);
                next_change += per_change;
            }
            s.render(buf.data(), buf.size());
        }
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (round > 0) {
            best = std::min(best, t);
        }
    }
    return seconds / best;
}

void live_playback(double seconds) {
    // This must precede open(), since SDL picks its driver when audio starts. It also gives the
    // final printf a name to print.
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
        // Headless machines have no output; the dummy one still runs the callback in real time.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    std::unique_ptr<audio::LiveSound> s = audio::LiveSound::open();
    if (s == nullptr) {
        std::printf("live playback: no audio output, not measured\n");
        return;
    }
    static const int chords[][4] = {
        {-12, 0, 4, 7}, {-7, -3, 2, 5}, {-5, -1, 2, 7}, {-12, 0, 4, 12}};
    const std::uint32_t ticks = static_cast<std::uint32_t>(seconds / TICK_SECONDS);
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    for (std::uint32_t t = 1; t <= ticks; ++t) {
        // Each deadline is counted from t0, so a late wake-up does not delay later ticks.
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>((t - 1) * TICK_SECONDS));
        // Ticks count from 1, so changes come at 1, 9, 17, with steps 0, 1, 2.
        if (t % 8 == 1) {
            std::size_t step = t / 8;
            for (int i = 0; i < 4; ++i) {
                s->note_off(t, static_cast<std::int8_t>(chords[(step + 3) % 4][i]));
                s->note_on(t, static_cast<std::int8_t>(chords[step % 4][i]));
            }
        }
    }
    // Both readings are taken before finish(), leaving shutdown out of the figure.
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpu_seconds() - cpu0;
    s->finish();
    std::printf("live playback, 4 voices, SDL driver %s: %.2f%% of one core (%.3f s processor time "
                "in %.1f s)\n",
                std::getenv("SDL_AUDIODRIVER"), 100.0 * cpu / wall, cpu, wall);
}

} // namespace

int main() {
    std::printf("synth, 4 voices: %.0fx real time\n", render_speed(4, 60));
    std::printf("synth, 128 sounding pitches: %.1fx real time\n", render_speed(128, 10));
    live_playback(5);
    return 0;
}
