// The console on a terminal or a pipe: keys in, bytes out.
#include "host/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

TEST(TerminalConsole, PipeBytesAreKeysAndEndOfInputIsEsc) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], "a\x1b[A", 4), 4);
    close(in[1]);
    {
        host::TerminalConsole con(in[0], out[1], false);
        EXPECT_TRUE(con.key_waiting());
        EXPECT_EQ(con.read_key(), 'a');
        EXPECT_EQ(con.read_key(), platform::KEY_ESC); // a pipe's bytes are taken as they are
        EXPECT_EQ(con.read_key(), '[');
        EXPECT_EQ(con.read_key(), 'A');
        EXPECT_FALSE(con.key_waiting());
        EXPECT_EQ(con.wait_fd(), -1);
        EXPECT_EQ(con.read_key(), platform::KEY_ESC);
        con.write("x\ny", 3);
    }
    char buf[16];
    ssize_t n = read(out[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "x\r\ny");
    close(in[0]);
    close(out[0]);
    close(out[1]);
}

} // namespace
