/*
 * Captures standard error around the diagnostic calls and compares the whole text, so a wrong
 * prefix, a lost newline or an extra line fails.
 */
#include "platform/tell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Tell, EachFormPutsItsProgramInFrontOfOneLine) {
    CaptureStderr();
    platform::tell("cannot %s: %d", "open", 2);
    platform::tell_as("mus-asm", "%zu error%s", std::size_t{3}, "s");
    EXPECT_EQ(GetCapturedStderr(), "quorvelandine: cannot open: 2\n"
                                   "mus-asm: 3 errors\n");
}

TEST(Tell, OnceIsOncePerFlag) {
    // Two flags in one loop show that spending one does not silence the other; only try 0 of each
    // gets out.
    std::atomic<bool> port{false}, clock{false};
    CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        platform::tell_once(port, "port: try %d", i);
        platform::tell_once(clock, "clock: try %d", i);
    }
    EXPECT_EQ(GetCapturedStderr(), "quorvelandine: port: try 0\n"
                                   "quorvelandine: clock: try 0\n");
    EXPECT_TRUE(port.load());
}

} // namespace
