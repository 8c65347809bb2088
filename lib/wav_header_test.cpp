// qv_wav_header against the render's own writer: the header bytes of a WAV file that
// audio::WavSound wrote, for pieces of several lengths, then its refusals.
#include "lib/include/quorvelandine.h"

#include "device/synth.h"
#include "testing/wav_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WavHeader, IsTheHeaderOfTheRendersFile) {
    // The pieces run from no commands at all to two overlapping notes ending at tick 301, so the
    // length fields are compared for an empty file too.
    const std::vector<std::vector<device::ToneCommand>> pieces = {
        {},
        {{1, 0, 1}, {2, 0, 0}},
        {{1, -20, 1}, {40, 5, 1}, {300, -20, 0}, {301, 5, 0}},
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        fakes::ScratchFile file("wav-header-" + std::to_string(i) + ".wav");
        auto wav = audio::WavSound::open(file.path());
        ASSERT_TRUE(wav);
        fakes::play(*wav, pieces[i]);
        wav->finish();
        ASSERT_FALSE(wav->failed());
        const std::string bytes = fakes::read_file(file.path());
        const std::uint64_t frames = wav->written();

        std::string header(QV_WAV_HEADER_SIZE, '\0');
        ASSERT_EQ(qv_wav_header(frames, device::SAMPLE_RATE, header.data(), header.size()),
                  QV_WAV_HEADER_SIZE);
        // Two bytes a frame, so this also ties the frame count handed to qv_wav_header to what is
        // really in the file.
        EXPECT_EQ(bytes.size(), QV_WAV_HEADER_SIZE + 2 * frames) << "piece " << i;
        EXPECT_EQ(bytes.substr(0, QV_WAV_HEADER_SIZE), header) << "piece " << i;
    }
}

TEST(WavHeader, TellsItsSizeAndRefusesWhatNoPlainWavFileHolds) {
    // One byte short: the call still answers with the size needed, but returns before its memcpy,
    // so the zeros must survive.
    unsigned char small[QV_WAV_HEADER_SIZE - 1] = {};
    EXPECT_EQ(qv_wav_header(10, 48000, nullptr, 0), QV_WAV_HEADER_SIZE);
    EXPECT_EQ(qv_wav_header(10, 48000, small, sizeof small), QV_WAV_HEADER_SIZE);
    for (unsigned char b : small)
        EXPECT_EQ(b, 0) << "nothing is written into a header too small";
    // A RIFF size field has 32 bits and leaves out the first 8 bytes of the file. With a 44-byte
    // header that leaves 4294967259 bytes, rounded down to 2147483629 whole frames.
    const std::uint64_t most = (0xFFFFFFFFull - (QV_WAV_HEADER_SIZE - 8)) / 2;
    EXPECT_EQ(qv_wav_header(most, 48000, nullptr, 0), QV_WAV_HEADER_SIZE);
    // Length and rate are checked before the null header, so a refusal gives 0 here, not the size.
    EXPECT_EQ(qv_wav_header(most + 1, 48000, nullptr, 0), 0u);
    EXPECT_EQ(qv_wav_header(10, QV_RATE_MIN - 1, nullptr, 0), 0u);
    EXPECT_EQ(qv_wav_header(10, QV_RATE_MAX + 1, nullptr, 0), 0u);
}

} // namespace
