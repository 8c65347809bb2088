#include "audio/run_time_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace audio {
namespace {

// What a run without the library, or with one that lacks a function, is told: one line
// that names the library (and the function).
TEST(RunTimeLibrary, AMissingLibraryOrFunctionIsNamed) {
    std::string why;
    RunTimeLibrary missing;
    EXPECT_FALSE(missing.open("libquorvelandine-not-there.so.9", why));
    EXPECT_NE(why.find("libquorvelandine-not-there.so.9"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;

    RunTimeLibrary c;
    why.clear();
    ASSERT_TRUE(c.open("libc.so.6", why)) << why;
    decltype(&std::strlen) length = nullptr;
    EXPECT_TRUE(c.find("strlen", length, why));
    EXPECT_EQ(length("four"), 4u);
    void (*none)() = nullptr;
    EXPECT_FALSE(c.find("quorvelandine_nothing", none, why));
    EXPECT_EQ(why, "libc.so.6 has no quorvelandine_nothing");
}

} // namespace
} // namespace audio
