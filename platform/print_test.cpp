// The buffered output and its format subset.
#include "platform/platform.h"
#include "testing/scripted_console.h"

#include <gtest/gtest.h>

namespace {

// Flushes before reading c.out, as these short texts would otherwise still sit in the machine's
// buffer.
std::string printed(void (*f)(platform::Machine&)) {
    fakes::ScriptedConsole c;
    platform::Machine m;
    m.the_console = &c;
    f(m);
    m.out_flush();
    return c.out;
}

TEST(Output, FormatSubset) {
    EXPECT_EQ(printed([](platform::Machine& m) {
                  m.out_printf("[%4d - %4d] %4d|%2d|%d", 0, 9, 170, 5, -12);
              }),
              "[   0 -    9]  170| 5|-12");
    EXPECT_EQ(printed([](platform::Machine& m) { m.out_printf("%-20s|%s", "A.MUS", "x"); }),
              "A.MUS               |x");
    // 956 is 0x3BC, which shows the capital digits and the missing prefix.
    EXPECT_EQ(printed([](platform::Machine& m) { m.out_printf("%xh %xh %xh", 956, 0x378, 0); }),
              "3BCh 378h 0h");
    EXPECT_EQ(printed([](platform::Machine& m) { m.out_printf("%c%c%%", 'a', 186); }), "a\xba%");
    EXPECT_EQ(printed([](platform::Machine& m) {
                  // The 16-bit value is -1 and keeps its sign when promoted to int, so %d does not
                  // print 65535.
                  m.out_printf("music_p = %d\n", static_cast<std::int16_t>(0xFFFF));
              }),
              "music_p = -1\n");
}

TEST(Output, NothingGoesOutBeforeAFlushUnlessTheBufferFills) {
    fakes::ScriptedConsole c;
    platform::Machine m;
    m.the_console = &c;
    m.out_printf("waiting");
    EXPECT_EQ(c.out, "");
    for (int i = 0; i < 10000; ++i)
        m.out_char('x');
    // A lower bound only, so the test does not depend on the exact buffer size.
    EXPECT_GE(c.out.size(), 4096u); // a full buffer goes out by itself
    m.out_flush();
    // The 7 characters of "waiting" plus 10000 single ones: nothing is lost or doubled across
    // flushes.
    EXPECT_EQ(c.out.size(), 10007u);
}

} // namespace
