#include "audio/sample_file.h"

#include "audio/wav_header.h"
#include "device/synth.h"
#include "output/safe_output.h"
#include "testing/sound.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {
namespace {

// The peak is taken eight samples at a time with a plain loop for the rest: wherever the
// largest magnitude lies, whichever its sign, it is found, the lowest value counting as
// 32768.
TEST(SampleFile, PeakIsTheLargestMagnitudeWhereverItLies) {
    struct Case {
        std::size_t n, at;
        std::int16_t value;
        int peak;
    };
    const Case cases[] = {
        {0, 0, 0, 0},        {1, 0, -5, 5},          {8, 7, 1000, 1000},
        {9, 8, -1000, 1000}, {100, 3, 32767, 32767}, {100, 99, -32768, 32768},
        {17, 16, 12, 12},    {64, 40, -7, 7},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> s(c.n, 3);
        for (std::size_t i = 0; i < c.n; i += 2)
            s[i] = -3;
        if (c.n > 0) s[c.at] = c.value;
        const int floor = c.n > 1 ? 3 : 0;
        EXPECT_EQ(peak_of(s.data(), s.size()), std::max(c.peak, floor)) << c.n << " " << c.at;
    }
}

// A write that fails part-way (a full disk, the file size limit) leaves a WAV file whose
// header agrees with what it holds: cut back to the whole samples that went in.
TEST(SampleFile, AWavWriteCutShortLeavesTheHeaderTrueToTheFile) {
    fakes::ScratchFile f("limit.wav");
    output::SafeOutput out;
    output::SafeOutput::Options o;
    o.seekable = true;
    std::string error;
    ASSERT_TRUE(out.open(f.path(), o, error)) << error;
    std::unique_ptr<SampleFile> file =
        SampleFile::start(out, FileFormat::wav, device::SAMPLE_RATE, error);
    ASSERT_NE(file, nullptr) << error;
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit cut = old;
    cut.rlim_cur = 100001; // odd: the limit falls inside a sample, in the second stretch
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const std::vector<std::int16_t> stretch(32768, 1000);
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i)
        ok = file->write(stretch.data(), stretch.size(), error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;

    struct stat st {};
    ASSERT_EQ(fstat(out.fd(), &st), 0);
    std::string b(static_cast<std::size_t>(st.st_size), '\0');
    ASSERT_EQ(pread(out.fd(), b.data(), b.size(), 0), st.st_size);
    EXPECT_GT(file->written(), 0u);
    EXPECT_EQ(b.size(), WAV_HEADER_BYTES + 2 * file->written());
    EXPECT_EQ(fakes::little_endian(b, 4, 4), b.size() - 8);
    EXPECT_EQ(fakes::little_endian(b, 76, 4), b.size() - WAV_HEADER_BYTES);
    out.abandon();
}

} // namespace
} // namespace audio
