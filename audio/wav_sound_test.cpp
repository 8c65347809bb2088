#include "audio/wav_sound.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "audio/sound_factory.h"
#include "audio/wav_header.h"
#include "testing/wav_render.h"

namespace audio {
namespace {

using fakes::off;
using fakes::on;
using fakes::ScratchFile;
using fakes::WavData;

using fakes::at;
using fakes::first_nonzero;
using fakes::render_wav;

// Plain 16-bit mono PCM, which every reader takes, at any rate: RIFF/WAVE, a JUNK chunk
// held for the ds64 chunk of RF64, a 16-byte format chunk with tag 1, the data; the sizes
// true, the samples the tone generator's at that rate.
TEST(WavSound, FileIsPlainPcmAtItsRate) {
    const std::vector<device::ToneCommand> piece = {on(1, 0), on(3, 7), off(10, 0), off(12, 7)};
    for (int rate : {device::SAMPLE_RATE, 8000, 48000, 192000}) {
        ScratchFile f("format.wav");
        std::string error;
        std::unique_ptr<WavSound> s = WavSound::open(f.path(), error, rate);
        ASSERT_NE(s, nullptr) << error;
        EXPECT_EQ(s->rate(), rate);
        fakes::play(*s, piece);
        s->finish();
        WavData w = fakes::read_wav(f.path());
        ASSERT_TRUE(w.ok) << rate;
        EXPECT_EQ(w.info.samplerate, rate);
        EXPECT_EQ(w.info.channels, 1);
        EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(w.samples, fakes::synth_render(piece, rate)) << rate;

        const std::string b = fakes::read_file(f.path());
        auto u = [&](std::size_t at, int size) { return fakes::little_endian(b, at, size); };
        ASSERT_EQ(b.size(), WAV_HEADER_BYTES + 2 * w.samples.size());
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        EXPECT_EQ(u(4, 4), b.size() - 8);
        EXPECT_EQ(b.substr(8, 8), std::string("WAVEJUNK"));
        EXPECT_EQ(u(16, 4), 28u);
        EXPECT_EQ(b.substr(48, 4), "fmt ");
        EXPECT_EQ(u(52, 4), 16u); // the plain format chunk
        EXPECT_EQ(u(56, 2), 1u);  // PCM
        EXPECT_EQ(u(58, 2), 1u);  // mono
        EXPECT_EQ(u(60, 4), static_cast<std::uint64_t>(rate));
        EXPECT_EQ(u(64, 4), 2u * static_cast<std::uint64_t>(rate)); // bytes a second
        EXPECT_EQ(u(68, 2), 2u);
        EXPECT_EQ(u(70, 2), 16u);
        EXPECT_EQ(b.substr(72, 4), "data");
        EXPECT_EQ(u(76, 4), 2 * w.samples.size());
    }
}

TEST(WavSound, HeldNoteSoundsAtItsPitch) {
    for (int pitch : {0, 9, -64, 63, -30, 20}) {
        WavData w = render_wav({on(1, pitch), off(300, pitch)}, "pitch.wav");
        double expected = 261.6256 * std::pow(2.0, pitch / 12.0);
        double hz = fakes::measure_hz(w.samples, device::ATTACK_SAMPLES, at(300));
        EXPECT_NEAR(hz / expected, 1.0, 1e-4) << "pitch " << pitch << ": " << hz << " Hz";
    }
    EXPECT_NEAR(
        fakes::measure_hz(render_wav({on(1, 9), off(300, 9)}, "a.wav").samples, 1000, 40000), 440.0,
        0.05);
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
        EXPECT_EQ(w.samples.size(), at(c.off_tick) + device::RELEASE_SAMPLES)
            << "pitch " << c.pitch;
    }
}

TEST(WavSound, AllNotesOffLeavesSilenceAndNothingReachesFullScale) {
    std::vector<device::ToneCommand> piece = {on(5, -20), on(5, 0),   on(5, 7),
                                              on(5, 40),  off(30, 7), on(31, 7)};
    for (int p = -64; p < 64; ++p) {
        piece.push_back(off(60, p));
    }
    // The next piece's ticks carry on after the first one's.
    piece.push_back(on(200, 0));
    piece.push_back(off(210, 0));
    WavData w = render_wav(piece, "alloff.wav");
    ASSERT_EQ(w.samples.size(), at(210) + device::RELEASE_SAMPLES);
    EXPECT_EQ(first_nonzero(w.samples, at(60) + device::RELEASE_SAMPLES), at(200));
    for (std::int16_t v : w.samples) {
        ASSERT_LT(std::abs(static_cast<int>(v)), 32767);
    }
}

TEST(WavSound, SameFileHoweverTheCommandsArePaced) {
    std::vector<device::ToneCommand> piece = {on(2, 0),   on(2, 4),   off(6, 4),  on(7, 7),
                                              off(12, 0), off(12, 7), on(13, -5), off(20, -5)};
    WavData at_once = render_wav(piece, "fast.wav");

    ScratchFile f("paced.wav");
    std::unique_ptr<WavSound> s = WavSound::open(f.path());
    ASSERT_NE(s, nullptr);
    auto start = std::chrono::steady_clock::now();
    for (const device::ToneCommand& c : piece) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(c.tick * 13733));
        fakes::play(*s, {c});
    }
    s->finish();
    WavData paced = fakes::read_wav(f.path());
    EXPECT_EQ(paced.samples, at_once.samples);
}

// A piece written in many writes is sample for sample what one tone generator gives
// rendering it in order: notes held across the writes, fades that straddle one, a long
// silence, the last notes left to finish.
TEST(WavSound, WrittenInPartsIsTheSameAsInOneGo) {
    std::vector<device::ToneCommand> piece;
    for (std::uint32_t t = 1; t < 600; t += 7) {
        int p = static_cast<int>(t % 50) - 30;
        piece.push_back(on(t, p));
        piece.push_back(on(t, p + 7));
        piece.push_back(off(t + 5, p));
        if (t % 3 == 0) piece.push_back(off(t + 6, p + 7));
    }
    piece.push_back(on(2000, -64)); // after a silence of many stretches
    piece.push_back(on(2000, 63));
    piece.push_back(off(2100, 63));
    WavData w = render_wav(piece, "stretches.wav");
    ASSERT_TRUE(w.ok);
    ASSERT_GT(w.samples.size(), 8u * 32768);

    EXPECT_EQ(w.samples, fakes::synth_render(piece));
}

TEST(WavSound, FinishLetsHeldNotesFadeFromTheLastCommand) {
    WavData w = render_wav({on(3, 7), on(10, 12)}, "held.wav");
    EXPECT_EQ(w.samples.size(), at(10) + device::RELEASE_SAMPLES);
}

TEST(WavSound, FinishTwiceAndDestructorAloneBothCompleteTheFile) {
    ScratchFile f("twice.wav");
    {
        std::unique_ptr<WavSound> s = WavSound::open(f.path());
        ASSERT_NE(s, nullptr);
        fakes::play(*s, {on(1, 0), off(5, 0)});
        s->finish();
        s->finish();
        s->note_on(8, 3); // after the end: ignored
    }
    EXPECT_EQ(fakes::read_wav(f.path()).samples.size(), at(5) + device::RELEASE_SAMPLES);

    ScratchFile g("dtor.wav");
    {
        std::unique_ptr<WavSound> s = WavSound::open(g.path());
        ASSERT_NE(s, nullptr);
        fakes::play(*s, {on(1, 0), off(5, 0)});
    }
    EXPECT_EQ(fakes::read_wav(g.path()).samples.size(), at(5) + device::RELEASE_SAMPLES);
}

// The file that had the name keeps it, untouched, until the new one is whole: a run that
// dies first leaves it as it was, and nothing else.
TEST(WavSound, TheOldFileStaysUntilTheNewOneIsWhole) {
    ScratchFile f("running.wav");
    { std::ofstream(f.path()) << "the old file"; }
    std::unique_ptr<WavSound> s = WavSound::open(f.path());
    ASSERT_NE(s, nullptr);
    fakes::play(*s, {on(1, 0), off(50, 0)});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fakes::read_file(f.path()), "the old file");
    s->finish();
    EXPECT_EQ(fakes::read_wav(f.path()).samples.size(), at(50) + device::RELEASE_SAMPLES);
}

TEST(MakeSound, SettingsPickTheSink) {
    ScratchFile f("factory.WAV");
    ::testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(make_sound(SoundKind::off, "", error), nullptr);
    EXPECT_EQ(error, "");
    std::unique_ptr<device::Sound> s = make_sound(SoundKind::wav, f.path(), error);
    EXPECT_NE(dynamic_cast<WavSound*>(s.get()), nullptr);
    EXPECT_EQ(error, "");
    s.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fakes::read_wav(f.path()).ok);
}

// What cannot hold a WAV file is refused at once, in our words, and never waited for.
TEST(MakeSound, WavFileThatCannotBeCreatedIsARefusal) {
    ScratchFile fifo("fifo.wav"), dir("dir.wav");
    ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path().c_str(), 0700), 0);
    struct {
        std::string path, reason;
    } cases[] = {
        {"/nonexistent-directory/out.wav", "No such file or directory"},
        {fifo.path(), "a FIFO that nobody reads"},
        {dir.path(), "Is a directory"},
        {"/dev/null/x.wav", "Not a directory"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        std::string error;
        std::unique_ptr<device::Sound> s = make_sound(SoundKind::wav, c.path, error);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.path;
        EXPECT_EQ(s, nullptr) << c.path;
        EXPECT_EQ(error, "cannot create the sound file \"" + c.path + "\": " + c.reason);
    }
    rmdir(dir.path().c_str());
}

// The header's form decided by the size alone: plain RIFF/WAVE up to the last size its
// 32-bit fields hold, RF64 with the true sizes in ds64 past it; the format chunk and the
// place of the samples the same in both, so a file becomes RF64 in place.
TEST(WavHeader, OutgrowingFourGibibytesBecomesRf64InPlace) {
    auto text = [](const std::array<unsigned char, WAV_HEADER_BYTES>& h) {
        return std::string(h.begin(), h.end());
    };
    auto u = [](const std::string& b, std::size_t at, int size) {
        return fakes::little_endian(b, at, size);
    };
    const std::string small = text(wav_header(device::SAMPLE_RATE, 2000));
    const std::string last = text(wav_header(device::SAMPLE_RATE, WAV_RIFF_LIMIT - 1));
    EXPECT_EQ(small.substr(0, 4), "RIFF");
    EXPECT_EQ(u(small, 4, 4), WAV_HEADER_BYTES - 8 + 2000);
    EXPECT_EQ(u(small, 76, 4), 2000u);
    EXPECT_EQ(last.substr(0, 4), "RIFF");
    EXPECT_EQ(u(last, 4, 4), 0xFFFFFFFFu - 1);

    const std::uint64_t samples = (std::uint64_t{1} << 31) + 12345; // 4 GiB and a bit
    for (std::uint64_t bytes : {WAV_RIFF_LIMIT + 1, 2 * samples}) {
        const std::string big = text(wav_header(48000, bytes));
        EXPECT_EQ(big.substr(0, 4), "RF64");
        EXPECT_EQ(u(big, 4, 4), 0xFFFFFFFFu); // the sizes are in the ds64 chunk
        EXPECT_EQ(big.substr(8, 8), std::string("WAVEds64"));
        EXPECT_EQ(u(big, 16, 4), 28u);
        EXPECT_EQ(u(big, 20, 8), WAV_HEADER_BYTES - 8 + bytes); // RIFF size
        EXPECT_EQ(u(big, 28, 8), bytes);                        // data size
        EXPECT_EQ(u(big, 36, 8), bytes / 2);                    // sample count
        EXPECT_EQ(u(big, 44, 4), 0u);                           // no table
        EXPECT_EQ(big.substr(48),
                  text(wav_header(48000, 2000)).substr(48, 24) + "data" + std::string(4, '\xff'));
    }
}

} // namespace
} // namespace audio
