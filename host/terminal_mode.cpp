#include "host/terminal_mode.h"

#include "platform/tell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>

namespace host {

namespace {

// The terminal settings to put back; plain data so that a signal handler can use them.
struct Saved {
    int fd = -1;
    termios tio;  // the shell's
    termios ours; // the program's
};
Saved saved_in, saved_out;
// Set once the terminal has been put back for good: a later continue must not take it again.
volatile std::sig_atomic_t given_back = 0;

void restore_one(Saved& s) {
    if (s.fd >= 0) tcsetattr(s.fd, TCSANOW, &s.tio);
}

void take_one(Saved& s) {
    if (s.fd >= 0 && tcsetattr(s.fd, TCSANOW, &s.ours) != 0)
        platform::tell("cannot set the terminal again after a stop: %s", std::strerror(errno));
}

} // namespace

bool terminal_single_keys(int in_fd) {
    termios t;
    if (tcgetattr(in_fd, &t) != 0) {
        platform::tell("cannot read the terminal settings: %s", std::strerror(errno));
        return false;
    }
    given_back = 0;
    saved_in.tio = t;
    saved_in.fd = in_fd;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    saved_in.ours = t;
    if (tcsetattr(in_fd, TCSANOW, &t) != 0)
        platform::tell("cannot set the terminal to single keys: %s", std::strerror(errno));
    return true;
}

void terminal_own_newlines(int out_fd) {
    termios t;
    if (tcgetattr(out_fd, &t) == 0) {
        // Restored before the input side, so a shared terminal ends as it began.
        given_back = 0;
        saved_out.tio = t;
        saved_out.fd = out_fd;
        t.c_oflag &= static_cast<tcflag_t>(~ONLCR);
        saved_out.ours = t;
        if (tcsetattr(out_fd, TCSANOW, &t) != 0)
            platform::tell("cannot set the terminal's output mode: %s", std::strerror(errno));
    }
}

bool terminal_changed() {
    return saved_in.fd >= 0 || saved_out.fd >= 0;
}

void restore_terminal() {
    given_back = 1;
    lend_terminal();
}

void lend_terminal() {
    restore_one(saved_out);
    restore_one(saved_in);
}

void take_terminal_again() {
    if (given_back) return;
    // The reverse of lend_terminal(): on a shared terminal the output side's settings
    // include the input side's.
    take_one(saved_in);
    take_one(saved_out);
}

} // namespace host
