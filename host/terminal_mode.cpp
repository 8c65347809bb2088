#include "host/terminal_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <termios.h>

namespace platform {

namespace {

// The terminal settings to put back; plain data so that a signal handler can use them.
struct Saved {
    int fd = -1;
    termios tio;
};
Saved saved_in, saved_out;

void restore_one(Saved& s) {
    if (s.fd >= 0) tcsetattr(s.fd, TCSANOW, &s.tio);
}

} // namespace

bool terminal_single_keys(int in_fd) {
    termios t;
    if (tcgetattr(in_fd, &t) != 0) {
        std::fprintf(stderr, "quorvelandine: cannot read the terminal settings: %s\n",
                     std::strerror(errno));
        return false;
    }
    saved_in.tio = t;
    saved_in.fd = in_fd;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(in_fd, TCSANOW, &t) != 0)
        std::fprintf(stderr, "quorvelandine: cannot set the terminal to single keys: %s\n",
                     std::strerror(errno));
    return true;
}

void terminal_own_newlines(int out_fd) {
    termios t;
    if (tcgetattr(out_fd, &t) == 0) {
        // Restored before the input side, so a shared terminal ends as it began.
        saved_out.tio = t;
        saved_out.fd = out_fd;
        t.c_oflag &= static_cast<tcflag_t>(~ONLCR);
        if (tcsetattr(out_fd, TCSANOW, &t) != 0)
            std::fprintf(stderr, "quorvelandine: cannot set the terminal's output mode: %s\n",
                         std::strerror(errno));
    }
}

bool terminal_changed() {
    return saved_in.fd >= 0 || saved_out.fd >= 0;
}

void restore_terminal() {
    restore_one(saved_out);
    restore_one(saved_in);
}

} // namespace platform
