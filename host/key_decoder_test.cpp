// Keys from the bytes a terminal sends.
#include "host/key_decoder.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds all bytes at the same moment, 1000, then settles exactly LONE_ESC_MS later, the first
// moment at which a pending ESC is decided. Returns the queued keys in order.
std::vector<int> decode(const std::string& bytes, bool settle_at_end = true) {
    host::KeyDecoder d;
    for (unsigned char b : bytes)
        d.feed(b, 1000);
    if (settle_at_end) d.settle(1000 + host::KeyDecoder::LONE_ESC_MS, false);
    std::vector<int> keys;
    while (d.has_key())
        keys.push_back(d.pop_key());
    return keys;
}

// A special key takes two entries, 0 and the scan code: ESC [ 2 1 ~ gives 64 + (21 - 17) = 68. In
// ESC ESC [ B the second ESC starts no known sequence, so the first stands alone and the rest
// decodes as Down.
TEST(KeyDecoder, SequencesBecomeZeroAndScanCode) {
    struct Case {
        const char* bytes;
        std::vector<int> keys;
    } cases[] = {
        {"a", {'a'}},
        {"\x1b[A", {0, 72}},
        {"\x1b[B", {0, 80}},
        {"\x1b[D", {0, 75}},
        {"\x1b[C", {0, 77}},
        {"\x1bOA", {0, 72}},
        {"\x1b[H", {0, 71}},
        {"\x1b[F", {0, 79}},
        {"\x1b[1~", {0, 71}},
        {"\x1b[4~", {0, 79}},
        {"\x1b[5~", {0, 73}},
        {"\x1b[6~", {0, 81}},
        {"\x1b[2~", {0, 82}},
        {"\x1b[3~", {0, 83}},
        {"\x1bOP", {0, 59}},
        {"\x1bOS", {0, 62}},
        {"\x1b[15~", {0, 63}},
        {"\x1b[21~", {0, 68}},
        {"\x1b[23~", {0, 133}},
        {"\x1b[24~", {0, 134}},
        {"\x1b[[A", {0, 59}},
        {"\x1b[[E", {0, 63}},
        {"x\x1b[Ay", {'x', 0, 72, 'y'}},
        {"\x1b[1;5A", {}},             // modified key: dropped whole
        {"\x1b[99~z", {'z'}},          // unknown: dropped whole
        {"\x1b", {platform::KEY_ESC}}, // nothing follows: a lone ESC
        {"\x1b\x1b[B", {27, 0, 80}},
        {"\x1bq", {platform::KEY_ESC, 'q'}},
    };
    // The message skips the first byte, which keeps a leading ESC from reaching the terminal.
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.bytes), c.keys) << c.bytes + 1;
}

TEST(KeyDecoder, LoneEscWaitsForItsTimeout) {
    host::KeyDecoder d;
    d.feed(platform::KEY_ESC, 1000);
    d.settle(1000 + host::KeyDecoder::LONE_ESC_MS - 1, false);
    EXPECT_FALSE(d.has_key());
    // At 1010 ten of the 75 ms have passed, so 65 are left.
    EXPECT_EQ(d.pending_timeout_ms(1010), host::KeyDecoder::LONE_ESC_MS - 10);
    d.settle(1000 + host::KeyDecoder::LONE_ESC_MS, false);
    ASSERT_TRUE(d.has_key());
    EXPECT_EQ(d.pop_key(), platform::KEY_ESC);
    EXPECT_EQ(d.pending_timeout_ms(2000), -1);
}

} // namespace
