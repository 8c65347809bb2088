// The built program plays an example into a WAV file: the same file from either clock,
// and in it exactly the notes the emulated device took, at their ticks.
#include "testing/helpers.h"
#include "tests/device_log.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "audio/live_sound.h"
#include "testing/wav_render.h"

namespace fs = std::filesystem;

namespace {

using device::ToneCommand;

// The commands in a device log: "<tick> <usec>: <byte> ..." per tick that took bytes.
std::vector<ToneCommand> commands_in_log(const std::string& log, std::string* bad) {
    std::vector<ToneCommand> cmds;
    for (const qvtest::Line& line : qvtest::log_lines(log)) {
        std::istringstream in(line.bytes);
        std::vector<int> bytes;
        std::string b;
        while (in >> b) {
            bytes.push_back(std::stoi(b, nullptr, 16));
        }
        for (std::size_t i = 0; i < bytes.size();) {
            bool is_on = bytes[i] == 0xD0;
            std::size_t len = is_on ? 4 : 3;
            if ((bytes[i] != 0xD0 && bytes[i] != 0xD8) || i + len > bytes.size()) {
                *bad = std::to_string(line.tick) + ":" + line.bytes;
                return cmds;
            }
            cmds.push_back({static_cast<std::uint32_t>(line.tick),
                            static_cast<std::int8_t>(bytes[i + 1]),
                            static_cast<std::uint8_t>(is_on ? 1 : 0)});
            i += len;
        }
    }
    return cmds;
}

struct Played {
    qvtest::Run run;
    fakes::WavData wav;
    std::string log;
};

Played play_duet(const fs::path& dir, const std::string& clock) {
    Played p;
    p.run = qvtest::run_program(dir, "a",
                                {"QUORVELANDINE_CLOCK=" + clock,
                                 "QUORVELANDINE_AUDIO=" + clock + ".wav",
                                 "QUORVELANDINE_DEVICE_LOG=" + clock + ".log"});
    p.wav = fakes::read_wav((dir / (clock + ".wav")).string());
    p.log = fakes::read_file(dir / (clock + ".log"));
    return p;
}

class SoundEndToEnd : public qvtest::ScratchTest {
  protected:
    void SetUp() override { example("DUET.MUS"); }
};

TEST_F(SoundEndToEnd, WavFileHoldsTheDevicesNotesAndIsTheSameFromEitherClock) {
    Played fast = play_duet(dir, "fast");
    Played real = play_duet(dir, "real");
    for (const Played* p : {&fast, &real}) {
        EXPECT_EQ(p->run.status, 0);
        EXPECT_EQ(p->run.err, "");
        ASSERT_TRUE(p->wav.ok);
        EXPECT_EQ(p->wav.info.samplerate, 44100);
        EXPECT_EQ(p->wav.info.channels, 1);
        // Plain PCM, laid out so that it can become RF64 in place.
        EXPECT_EQ(p->wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
    // What the device took, played through the same tone generator, is the file, from
    // either clock.
    std::string bad;
    std::vector<ToneCommand> cmds = commands_in_log(fast.log, &bad);
    ASSERT_EQ(bad, "") << "undecodable log line";
    ASSERT_GT(cmds.size(), 128u); // the piece and the note-off for every pitch
    std::vector<ToneCommand> real_cmds = commands_in_log(real.log, &bad);
    ASSERT_EQ(bad, "") << "undecodable log line";
    for (const auto& [played, taken] : {std::pair{&fast, &cmds}, std::pair{&real, &real_cmds}}) {
        fakes::WavData expected = fakes::render_wav(*taken, "e2e-expected.wav");
        ASSERT_TRUE(expected.ok);
        EXPECT_EQ(played->wav.samples, expected.samples);
    }

    // The same commands at the same spacing whichever clock ran. Where the piece starts
    // depends on how soon the key was read after the ticks began, and the closing
    // all-notes-off goes out when the main program has seen the end; a loaded machine
    // may delay either by a tick on the real clock. From the same ticks the files are equal.
    ASSERT_EQ(real_cmds.size(), cmds.size());
    const std::size_t closing = cmds.size() - 128;
    const std::uint32_t shift = real_cmds.front().tick - cmds.front().tick;
    bool same_ticks = shift == 0;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (i < closing) {
            EXPECT_EQ(real_cmds[i].tick - shift, cmds[i].tick) << "command " << i;
        } else {
            EXPECT_GE(real_cmds[i].tick - shift, cmds[i].tick) << "command " << i;
        }
        same_ticks = same_ticks && real_cmds[i].tick == cmds[i].tick;
        EXPECT_EQ(real_cmds[i].pitch, cmds[i].pitch) << "command " << i;
        EXPECT_EQ(real_cmds[i].on, cmds[i].on) << "command " << i;
    }
    if (same_ticks) {
        EXPECT_EQ(fast.wav.samples, real.wav.samples);
    }

    // The first note: at the sample of its tick, and at its pitch rather than a semitone
    // either side of it.
    const ToneCommand& first = cmds.front();
    ASSERT_EQ(first.on, 1);
    std::size_t start = fakes::at(first.tick);
    EXPECT_EQ(fakes::first_nonzero(fast.wav.samples), start);
    ASSERT_GT(fast.wav.samples.size(), start + 8192);
    auto level = [&](int pitch) {
        return fakes::magnitude_at(fast.wav.samples, start + 400, 4096, device::pitch_hz(pitch));
    };
    EXPECT_GT(level(first.pitch), 5 * level(first.pitch - 1));
    EXPECT_GT(level(first.pitch), 5 * level(first.pitch + 1));
    // The file reaches the last command the device took.
    EXPECT_GE(fast.wav.samples.size(), fakes::at(cmds.back().tick));
}

// The file a render writes is read whole by readers that take plain PCM only: Python's own
// wave module and sox, each finding the samples libsndfile finds.
TEST_F(SoundEndToEnd, EveryReaderTakesTheWavFile) {
    qvtest::Run r = qvtest::run_program(dir, "", {}, {"--render", "DUET.MUS", "-o", "duet.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    fakes::WavData w = fakes::read_wav((dir / "duet.wav").string());
    ASSERT_TRUE(w.ok);
    ASSERT_GT(w.samples.size(), 0u);
    const std::string frames = std::to_string(w.samples.size());

    qvtest::Run py = qvtest::run_program(
        dir, "", {},
        {"-c",
         "import sys, wave; w = wave.open(sys.argv[1]); print(w.getframerate(), w.getnchannels(), "
         "w.getsampwidth(), w.getnframes(), len(w.readframes(w.getnframes())))",
         "duet.wav"},
        "/usr/bin/python3");
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "44100 1 2 " + frames + " " + std::to_string(2 * w.samples.size()) + "\n");

    qvtest::Run sox = qvtest::run_program(dir, "", {}, {"--i", "duet.wav"}, "/usr/bin/sox");
    EXPECT_EQ(sox.status, 0) << sox.err;
    for (const std::string& line :
         {std::string("Channels       : 1"), std::string("Sample Rate    : 44100"),
          "= " + frames + " samples", std::string("16-bit Signed Integer PCM")}) {
        EXPECT_NE(sox.out.find(line), std::string::npos) << line << " in\n" << sox.out;
    }
    EXPECT_EQ(sox.err, "");
}

TEST_F(SoundEndToEnd, LiveOutputIsTheWavFileShiftedByTheLatency) {
    Played fast = play_duet(dir, "fast");
    ASSERT_TRUE(fast.wav.ok);
    // SDL's disk driver sleeps whole milliseconds per buffer, 11 for 11.6 ms of sound, and
    // so runs ahead of real time by far more than any sound card's clock drifts; 12 keeps
    // it a little behind instead, which the latency absorbs.
    qvtest::Run live = qvtest::run_program(dir, "a",
                                           {"QUORVELANDINE_CLOCK=real", "QUORVELANDINE_AUDIO=auto",
                                            "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=12",
                                            "SDL_DISKAUDIOFILE=" + (dir / "live.raw").string()});
    EXPECT_EQ(live.status, 0);
    EXPECT_EQ(live.err, "");
    std::vector<std::int16_t> raw = fakes::read_raw((dir / "live.raw").string());
    const std::vector<std::int16_t>& wav = fast.wav.samples;
    std::size_t begin = fakes::first_nonzero(raw);
    ASSERT_LT(begin, raw.size());
    std::size_t shift = begin - fakes::first_nonzero(wav);
    EXPECT_GE(shift, audio::LiveEngine::LATENCY);
    ASSERT_LE(wav.size() + shift, raw.size());
    std::size_t mismatches = 0;
    std::size_t first_mismatch = 0;
    for (std::size_t k = 0; k < wav.size(); ++k) {
        if (raw[k + shift] != wav[k] && mismatches++ == 0) {
            first_mismatch = k;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at WAV sample " << first_mismatch << ", shifted by "
                              << shift;
}

// No output anywhere: no sound server to reach and an ALSA with no device. The one line
// names what SDL tried, its reason, and what to do.
TEST_F(SoundEndToEnd, NoAudioOutputIsOneLineAndTheMenuCarriesOn) {
    std::ofstream(dir / "alsa.conf").flush();
    const std::vector<std::string> nowhere = {"PULSE_SERVER=unix:" + (dir / "no-server").string(),
                                              "PIPEWIRE_REMOTE=" + (dir / "no-server").string(),
                                              "ALSA_CONFIG_PATH=" + (dir / "alsa.conf").string()};
    qvtest::Run silent =
        qvtest::run_program(dir, "a", {"QUORVELANDINE_CLOCK=fast", "QUORVELANDINE_AUDIO=off"});
    struct {
        std::vector<std::string> env;
        std::string tried;
    } cases[] = {
        {{"SDL_AUDIODRIVER=none-such"}, "(SDL_AUDIODRIVER=\"none-such\": \""},
        {nowhere, "(SDL tried pulseaudio, alsa"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = {"QUORVELANDINE_CLOCK=fast", "QUORVELANDINE_AUDIO=auto"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        qvtest::Run missing = qvtest::run_program(dir, "a", env);
        EXPECT_EQ(missing.status, 0);
        EXPECT_EQ(missing.out, silent.out);
        EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
        EXPECT_EQ(missing.err.rfind("quorvelandine: no audio output " + c.tried, 0), 0u)
            << missing.err;
        for (const char* advice : {"start a sound server (PulseAudio or PipeWire)",
                                   "choose an output with SDL_AUDIODRIVER", "use --render"})
            EXPECT_NE(missing.err.find(advice), std::string::npos) << missing.err;
    }
}

} // namespace
