#include "audio/sample_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

} // namespace
} // namespace audio
