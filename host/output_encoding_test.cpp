// The bytes that reach the terminal.
#include "host/output_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Nine bytes go in. Without UTF-8 only the LF grows, giving 10; with it the eight frame codes take
// three each, giving 26.
TEST(Output, NewlinesAndFrame) {
    char out[64];
    std::string in = "\xc9\xcd\xbb\n\xba\xcc\xb9\xc8\xbc";
    std::size_t n = host::encode_output(in.data(), in.size(), false, out);
    EXPECT_EQ(std::string(out, n), "\xc9\xcd\xbb\r\n\xba\xcc\xb9\xc8\xbc");
    n = host::encode_output(in.data(), in.size(), true, out);
    EXPECT_EQ(std::string(out, n), "╔═╗\r\n║╠╣╚╝");
}

} // namespace
