// A real General MIDI synthesizer plays mus-midi's files on time: TiMidity++ with Debian's
// TimGM6mb sound font renders each voice of every example (its events as mus-midi writes
// them), the program's own synthesizer renders the same voice from the same device ticks,
// and every note's onset in the one lies within 1 ms of its onset in the other, once the
// one constant latency between the two synthesizers is taken out. Onsets are found where
// the loudness rises, so a note that another is held into without a gap, or a pitch struck
// again in the tick it ended or after the shortest gap the device plays (two ticks, within
// the sound font's release), is counted but not timed.
#include "builder/score.h"
#include "testing/helpers.h"
#include "testing/wav_render.h"
#include "tests/run_program.h"
#include "tools/midi/midi_export.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;
using fakes::Bytes;

namespace {

const char* const TIMIDITY_CONFIG = "/etc/timidity/timgm6mb.cfg";
constexpr int RATE = 96000;

struct Mono {
    int rate = 0;
    std::vector<double> x;
};

Mono mono(const fakes::WavData& w) {
    Mono m;
    m.rate = w.info.samplerate;
    int ch = w.info.channels;
    for (std::size_t i = 0; i + ch <= w.samples.size(); i += ch) {
        double s = 0;
        for (int c = 0; c < ch; ++c)
            s += w.samples[i + c];
        m.x.push_back(s / ch);
    }
    return m;
}

// The onset of a note due at `due` seconds: the first moment from 2 ms before it at which
// the loudness (the mean size of the samples over 0.5 ms) has come 30 % of the way from
// the loudest of the 3 ms before it to the loudest of the 10 ms after; nullopt when the
// note does not stand out at least twice as loud. Both renders are measured the same way.
std::optional<double> onset(const Mono& m, double due) {
    const long w = std::max(1L, static_cast<long>(0.0005 * m.rate));
    const long at = static_cast<long>(due * m.rate);
    const long from = at - static_cast<long>(0.003 * m.rate);
    const long to = at + static_cast<long>(0.010 * m.rate);
    if (to >= static_cast<long>(m.x.size())) return std::nullopt;
    // Before the render's start there is silence.
    std::vector<double> sum(static_cast<std::size_t>(to - from + w + 1));
    for (long i = from - w; i < to; ++i)
        sum[i - from + w + 1] = sum[i - from + w] + (i < 0 ? 0.0 : std::fabs(m.x[i]));
    auto loud = [&](long end) { return (sum[end - from + w] - sum[end - from]) / w; };
    double before = 0, after = 0;
    for (long i = from; i < at - w; ++i)
        before = std::max(before, loud(i));
    for (long i = at; i < to; ++i)
        after = std::max(after, loud(i));
    if (after < 2 * before || after <= 0) return std::nullopt;
    const double level = before + 0.3 * (after - before);
    for (long i = at - static_cast<long>(0.002 * m.rate); i < to; ++i)
        if (loud(i) >= level) return static_cast<double>(i) / m.rate;
    return std::nullopt;
}

// The one constant latency between the two synthesizers (the median), how many onsets lie
// more than 1 ms from it, and the worst distance.
std::pair<int, double> spread(const std::vector<double>& offsets, double& latency) {
    if (offsets.empty()) return {0, 0};
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    latency = sorted[sorted.size() / 2];
    int off = 0;
    double worst = 0;
    for (double d : offsets) {
        worst = std::max(worst, std::fabs(d - latency));
        off += std::fabs(d - latency) > 0.001;
    }
    return {off, worst};
}

TEST(MidiSynth, TimidityPlaysEveryExampleOnTime) {
    ASSERT_TRUE(fs::exists(TIMIDITY_CONFIG)) << "install timidity and timgm6mb-soundfont";
    fs::path scratch = qvtest::scratch_dir("midi_synth");
    const double tick =
        midi::EXPORT_TEMPO / 1e6 / midi::EXPORT_DIVISION * midi::MIDI_TICKS_PER_TICK;
    int pieces = 0;
    for (const auto& [name, music] : fakes::example_pieces()) {
        ASSERT_TRUE(midi::export_midi(music).ok) << name;
        midi::Build built = midi::build_piece(music);
        ASSERT_EQ(built.rc, 0) << name;
        const std::vector<midi::VoiceEvent>& events = built.events;
        std::vector<double> offsets; // the synthesizer's onset less the program's
        int unclear = 0, restruck = 0, held = 0, brief = 0;
        for (int v = 0; v < 4; ++v) {
            std::vector<device::ToneCommand> commands;
            std::vector<std::vector<midi::TrackEvent>> tracks(2);
            tracks[0].push_back(midi::tempo_event(0, midi::EXPORT_TEMPO));
            tracks[1].push_back({0, {0xC0, midi::SQUARE_PROGRAM}});
            // Notes worth timing: (tick, whether another note ends in that tick).
            std::vector<std::tuple<std::uint32_t, bool>> ons;
            std::uint32_t last_off = 0;
            int last_off_pitch = 0;
            bool had_off = false;
            for (const auto& e : events) {
                if (e.voice != v || e.pitch < -60) continue;
                commands.push_back({e.tick, e.pitch, static_cast<std::uint8_t>(e.on)});
                std::uint8_t key = static_cast<std::uint8_t>(60 + e.pitch);
                tracks[1].push_back(
                    {midi::export_tick(e.tick),
                     {static_cast<std::uint8_t>(e.on ? 0x90 : 0x80), key,
                      static_cast<std::uint8_t>(e.on ? midi::EXPORT_VELOCITY : 0)}});
                bool legato = e.on && last_off == e.tick && !commands.empty();
                // A pitch struck again in the tick it ended has no onset to hear.
                if (legato && last_off_pitch == e.pitch)
                    ++restruck;
                else if (e.on && had_off && last_off_pitch == e.pitch && e.tick - last_off <= 2)
                    ++brief;
                else if (e.on)
                    ons.emplace_back(e.tick, legato);
                if (!e.on) {
                    had_off = true;
                    last_off = e.tick;
                    last_off_pitch = e.pitch;
                }
            }
            if (ons.empty()) continue;
            Bytes file = midi::write_file(1, midi::EXPORT_DIVISION, tracks, tracks[1].back().tick);
            fs::path mid = scratch / (name + std::to_string(v) + ".mid");
            fs::path wav = scratch / (name + std::to_string(v) + ".wav");
            std::ofstream(mid, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
            std::string cmd = "timidity -c " + std::string(TIMIDITY_CONFIG) +
                              " -Ow --control-ratio=1 -s " + std::to_string(RATE) + " -o '" +
                              wav.string() + "' '" + mid.string() + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            Mono synth = mono(fakes::read_wav(wav.string()));
            Mono own = mono(fakes::render_wav(commands, name + std::to_string(v)));
            ASSERT_GT(synth.x.size(), 0u) << name;
            ASSERT_GT(own.x.size(), 0u) << name;
            const std::uint32_t first = std::get<0>(ons.front());
            for (auto [t, legato] : ons) {
                double due_own = (t - 1) * midi::SCORE_TICK_USEC / 1e6;
                // TiMidity++ starts its output at the voice's first note.
                double due_synth = (t - first) * tick;
                // A note held into from the one before has no rise of loudness to find.
                if (legato) {
                    ++held;
                    continue;
                }
                auto a = onset(own, due_own);
                auto b = onset(synth, due_synth);
                if (!a || !b) {
                    ++unclear;
                    continue;
                }
                offsets.push_back((*b - due_synth) - (*a - due_own));
            }
        }
        double latency = 0;
        auto [off, worst] = spread(offsets, latency);
        EXPECT_EQ(off, 0) << name << ": " << off << " of " << offsets.size()
                          << " onsets more than 1 ms off; worst " << worst * 1000 << " ms";
        // Nearly every note after a gap could be found in both renders.
        EXPECT_GT(offsets.size(), 0u) << name;
        EXPECT_LE(unclear * 20, static_cast<int>(offsets.size())) << name << ": " << unclear;
        std::printf("%s: %zu onsets within %.3f ms of a latency of %.2f ms; not timed: %d held "
                    "into, %d struck again, %d after the shortest gap, %d not found\n",
                    name.c_str(), offsets.size(), worst * 1000, latency * 1000, held, restruck,
                    brief, unclear);
        ++pieces;
    }
    fs::remove_all(scratch);
    EXPECT_GE(pieces, 5);
}

} // namespace
