/*
 * Connects a console to two descriptors: output is encoded in chunks and written out in full, and
 * input becomes keys. Both key calls fetch bytes through pump(), which feeds a decoder when input
 * is a terminal in single-key mode and a 256-byte ring otherwise. End of input or a read error
 * sets eof_, after which nothing more is read and read_key() returns Esc once the stored keys are
 * used up.
 */
#include "host/terminal.h"

#include "host/fatal_signals.h"
#include "host/output_encoding.h"
#include "host/terminal_mode.h"
#include "platform/tell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace host {

namespace {

// Monotonic, so setting the system clock cannot upset the decoder's key timeouts.
std::int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// ---------------------------------------------------------------- TerminalConsole

TerminalConsole::TerminalConsole(int in_fd, int out_fd, bool utf8)
    : in_fd_(in_fd), out_fd_(out_fd), utf8_(utf8), tty_in_(isatty(in_fd) == 1) {
    // A terminal that refuses single-key mode is read through the ring, like a pipe.
    if (tty_in_) tty_in_ = terminal_single_keys(in_fd);
    if (isatty(out_fd) == 1) terminal_own_newlines(out_fd);
    // The mode outlives the process, so it is put back on a normal exit and on a fatal signal too.
    if (terminal_changed()) {
        on_fatal_signal_run(restore_terminal);
        std::atexit(restore_terminal);
    }
}

TerminalConsole::~TerminalConsole() {
    restore();
}

void TerminalConsole::restore() {
    restore_terminal();
}

void TerminalConsole::write(const char* bytes, std::size_t n) {
    // Room for three output bytes per input byte of a 512-byte chunk.
    char buf[3 * 512];
    for (std::size_t at = 0; at < n;) {
        std::size_t chunk = n - at < 512 ? n - at : 512;
        std::size_t len = encode_output(bytes + at, chunk, utf8_, buf);
        at += chunk;
        // One failed write is reported once; from then on output is dropped silently.
        for (std::size_t done = 0; done < len && !write_failed_;) {
            ssize_t w = ::write(out_fd_, buf + done, len - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                // A non-blocking descriptor is full: wait up to 100 ms for room, then try the same
                // bytes again.
                if (errno == EAGAIN) {
                    pollfd p{out_fd_, POLLOUT, 0};
                    poll(&p, 1, 100);
                    continue;
                }
                platform::tell("cannot write to standard output: %s", std::strerror(errno));
                write_failed_ = true;
            } else {
                done += static_cast<std::size_t>(w);
            }
        }
    }
}

void TerminalConsole::pump(int timeout_ms) {
    if (eof_) return;
    pollfd p{in_fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0) {
        if (errno != EINTR) {
            platform::tell("cannot wait for a key: %s", std::strerror(errno));
            eof_ = true;
        }
        return;
    }
    if (r == 0) return;
    unsigned char buf[64];
    std::size_t room = tty_in_ ? sizeof buf
                       : static_cast<std::size_t>(256 - raw_len_) < sizeof buf
                           ? static_cast<std::size_t>(256 - raw_len_)
                           : sizeof buf;
    // A full ring leaves further bytes in the descriptor, so no key is overwritten.
    if (room == 0) return;
    ssize_t n = ::read(in_fd_, buf, room);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        platform::tell("cannot read a key: %s", std::strerror(errno));
        eof_ = true;
        return;
    }
    if (n == 0) {
        eof_ = true;
        return;
    }
    std::int64_t t = now_ms();
    for (ssize_t i = 0; i < n; ++i) {
        if (tty_in_) {
            dec_.feed(buf[i], t);
        } else {
            // Wraps round: with the head at 250 and 10 bytes held, the next goes to slot 4.
            raw_keys_[(raw_head_ + raw_len_) % 256] = buf[i];
            ++raw_len_;
        }
    }
}

bool TerminalConsole::key_waiting() {
    if (tty_in_) {
        pump(0);
        dec_.settle(now_ms(), eof_);
        return dec_.has_key();
    }
    if (raw_len_ == 0) pump(0);
    return raw_len_ > 0;
}

int TerminalConsole::read_key() {
    for (;;) {
        if (tty_in_) {
            dec_.settle(now_ms(), eof_);
            if (dec_.has_key()) return dec_.pop_key();
        } else if (raw_len_ > 0) {
            int k = raw_keys_[raw_head_];
            raw_head_ = (raw_head_ + 1) % 256;
            --raw_len_;
            return k;
        }
        if (eof_) return platform::KEY_ESC; // a script that runs out of keys ends the run
        // An unfinished key sequence limits the wait so that settle() can decide it; raw input
        // blocks until something comes.
        pump(tty_in_ ? dec_.pending_timeout_ms(now_ms()) : -1);
    }
}

int TerminalConsole::wait_fd() {
    return eof_ ? -1 : in_fd_;
}

} // namespace host
