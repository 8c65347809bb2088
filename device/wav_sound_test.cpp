#include "device/wav_sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "device/sound_factory.h"
#include "device/sound_testing.h"

namespace device {
namespace {

using testing::off;
using testing::on;
using testing::ScratchFile;
using testing::WavData;

using testing::at;
using testing::first_nonzero;
using testing::render_wav;

TEST(WavSound, FileIs44100HzMono16BitPcm) {
    WavData w = render_wav({on(1, 0), off(10, 0)}, "format.wav");
    EXPECT_EQ(w.info.samplerate, 44100);
    EXPECT_EQ(w.info.channels, 1);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

TEST(WavSound, HeldNoteSoundsAtItsPitch) {
    for (int pitch : {0, 9, -64, 63, -30, 20}) {
        WavData w = render_wav({on(1, pitch), off(300, pitch)}, "pitch.wav");
        double expected = 261.6256 * std::pow(2.0, pitch / 12.0);
        double hz = testing::measure_hz(w.samples, ATTACK_SAMPLES, at(300));
        EXPECT_NEAR(hz / expected, 1.0, 1e-4) << "pitch " << pitch << ": " << hz << " Hz";
    }
    EXPECT_NEAR(
        testing::measure_hz(render_wav({on(1, 9), off(300, 9)}, "a.wav").samples, 1000, 40000),
        440.0, 0.05);
}

TEST(WavSound, NoteSoundsFromTheSampleOfItsTickToTheEndOfItsRelease) {
    struct Case {
        int pitch;
        std::uint32_t on_tick, off_tick;
    };
    for (Case c : {Case{0, 10, 50}, Case{63, 7, 8}, Case{-64, 100, 140}, Case{30, 1, 2}}) {
        WavData w = render_wav({on(c.on_tick, c.pitch), off(c.off_tick, c.pitch)}, "onset.wav");
        EXPECT_EQ(first_nonzero(w.samples), at(c.on_tick)) << "pitch " << c.pitch;
        EXPECT_GT(w.samples[at(c.on_tick)], 0) << "pitch " << c.pitch;
        // The file ends with the last sample of the release.
        EXPECT_EQ(w.samples.size(), at(c.off_tick) + RELEASE_SAMPLES) << "pitch " << c.pitch;
    }
}

TEST(WavSound, AllNotesOffLeavesSilenceAndNothingReachesFullScale) {
    std::vector<ToneCommand> piece = {on(5, -20), on(5, 0),   on(5, 7),
                                      on(5, 40),  off(30, 7), on(31, 7)};
    for (int p = -64; p < 64; ++p) {
        piece.push_back(off(60, p));
    }
    // The next piece's ticks carry on after the first one's.
    piece.push_back(on(200, 0));
    piece.push_back(off(210, 0));
    WavData w = render_wav(piece, "alloff.wav");
    ASSERT_EQ(w.samples.size(), at(210) + RELEASE_SAMPLES);
    EXPECT_EQ(first_nonzero(w.samples, at(60) + RELEASE_SAMPLES), at(200));
    for (std::int16_t v : w.samples) {
        ASSERT_LT(std::abs(static_cast<int>(v)), 32767);
    }
}

TEST(WavSound, SameFileHoweverTheCommandsArePaced) {
    std::vector<ToneCommand> piece = {on(2, 0),   on(2, 4),   off(6, 4),  on(7, 7),
                                      off(12, 0), off(12, 7), on(13, -5), off(20, -5)};
    WavData at_once = render_wav(piece, "fast.wav");

    ScratchFile f("paced.wav");
    std::unique_ptr<WavSound> s = WavSound::open(f.path());
    ASSERT_NE(s, nullptr);
    auto start = std::chrono::steady_clock::now();
    for (const ToneCommand& c : piece) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(c.tick * 13733));
        testing::play(*s, {c});
    }
    s->finish();
    WavData paced = testing::read_wav(f.path());
    EXPECT_EQ(paced.samples, at_once.samples);
}

TEST(WavSound, FinishLetsHeldNotesFadeFromTheLastCommand) {
    WavData w = render_wav({on(3, 7), on(10, 12)}, "held.wav");
    EXPECT_EQ(w.samples.size(), at(10) + RELEASE_SAMPLES);
}

TEST(WavSound, FinishTwiceAndDestructorAloneBothCompleteTheFile) {
    ScratchFile f("twice.wav");
    {
        std::unique_ptr<WavSound> s = WavSound::open(f.path());
        ASSERT_NE(s, nullptr);
        testing::play(*s, {on(1, 0), off(5, 0)});
        s->finish();
        s->finish();
        s->note_on(8, 3); // after the end: ignored
    }
    EXPECT_EQ(testing::read_wav(f.path()).samples.size(), at(5) + RELEASE_SAMPLES);

    ScratchFile g("dtor.wav");
    {
        std::unique_ptr<WavSound> s = WavSound::open(g.path());
        ASSERT_NE(s, nullptr);
        testing::play(*s, {on(1, 0), off(5, 0)});
    }
    EXPECT_EQ(testing::read_wav(g.path()).samples.size(), at(5) + RELEASE_SAMPLES);
}

TEST(WavSound, HeaderIsUpToDateWhileTheRunGoesOn) {
    ScratchFile f("running.wav");
    std::unique_ptr<WavSound> s = WavSound::open(f.path());
    ASSERT_NE(s, nullptr);
    testing::play(*s, {on(1, 0), off(50, 0)});
    // What a run that dies now leaves behind: everything up to the last command.
    WavData w;
    for (int i = 0; i < 400 && w.samples.size() != at(50); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w = testing::read_wav(f.path());
    }
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.samples.size(), at(50));
    s->finish();
}

TEST(MakeSound, SettingsPickTheSink) {
    ScratchFile f("factory.WAV");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(make_sound("off"), nullptr);
    std::unique_ptr<Sound> s = make_sound(f.path());
    EXPECT_NE(dynamic_cast<WavSound*>(s.get()), nullptr);
    s.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(testing::read_wav(f.path()).ok);
}

TEST(MakeSound, UnwritableWavFileIsOneLineAndSilence) {
    ::testing::internal::CaptureStderr();
    std::unique_ptr<Sound> s = make_sound("/nonexistent-directory/out.wav");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(err.find("/nonexistent-directory/out.wav"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
}

} // namespace
} // namespace device
