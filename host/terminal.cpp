#include "host/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

std::int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The terminal settings to put back; plain data so that a signal handler can use them.
struct Saved {
    int fd = -1;
    termios tio;
};
Saved saved_in, saved_out;

void restore_one(Saved& s) {
    if (s.fd >= 0) tcsetattr(s.fd, TCSANOW, &s.tio);
}

void on_fatal_signal(int sig) {
    TerminalConsole::restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Scan codes of the PC keyboard for the keys a terminal sends as sequences.
int tilde_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return 71; // Home
    case 4:
    case 8:
        return 79; // End
    case 2:
        return 82; // Insert
    case 3:
        return 83; // Delete
    case 5:
        return 73; // Page Up
    case 6:
        return 81; // Page Down
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return 59 + (n - 11); // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return 64 + (n - 17); // F6-F10
    case 23:
        return 133; // F11
    case 24:
        return 134; // F12
    default:
        return -1;
    }
}

int letter_key(unsigned char c) {
    switch (c) {
    case 'A':
        return 72; // Up
    case 'B':
        return 80; // Down
    case 'C':
        return 77; // Right
    case 'D':
        return 75; // Left
    case 'H':
        return 71; // Home
    case 'F':
        return 79; // End
    case 'P':
        return 59; // F1
    case 'Q':
        return 60; // F2
    case 'R':
        return 61; // F3
    case 'S':
        return 62; // F4
    default:
        return -1;
    }
}

} // namespace

// ---------------------------------------------------------------- KeyDecoder

void KeyDecoder::push_key(int k) {
    if (key_len_ == static_cast<int>(sizeof keys_ / sizeof keys_[0])) return; // typed far ahead
    keys_[(key_head_ + key_len_) % 64] = k;
    ++key_len_;
}

int KeyDecoder::pop_key() {
    int k = keys_[key_head_];
    key_head_ = (key_head_ + 1) % 64;
    --key_len_;
    return k;
}

void KeyDecoder::feed(unsigned char b, std::int64_t now) {
    if (pend_len_ == 0 && b != 27) {
        push_key(b);
        return;
    }
    if (pend_len_ == 0) esc_ms_ = now;
    if (pend_len_ < static_cast<int>(sizeof pend_))
        pend_[pend_len_++] = b;
    else
        pend_len_ = 0; // longer than any sequence we know: drop it
    while (pend_len_ > 0 && decode_sequence()) {
    }
}

// pend_[0] is ESC. Emits or drops a complete sequence and removes it from pend_.
bool KeyDecoder::decode_sequence() {
    if (pend_len_ < 2) return false;
    auto consume = [this](int n) {
        std::memmove(pend_, pend_ + n, static_cast<std::size_t>(pend_len_ - n));
        pend_len_ -= n;
        // What follows a finished sequence is plain keys until the next ESC.
        while (pend_len_ > 0 && pend_[0] != 27) {
            push_key(pend_[0]);
            std::memmove(pend_, pend_ + 1, static_cast<std::size_t>(pend_len_ - 1));
            --pend_len_;
        }
    };
    auto emit = [this](int scan) {
        if (scan < 0) return;
        push_key(0);
        push_key(scan);
    };
    unsigned char intro = pend_[1];
    if (intro == 'O') {
        if (pend_len_ < 3) return false;
        emit(letter_key(pend_[2]));
        consume(3);
        return true;
    }
    if (intro != '[') {
        // ESC and then an ordinary key: the ESC stands alone.
        push_key(27);
        consume(1);
        return true;
    }
    // CSI: "[" parameters intermediates final; the Linux console's F1-F5 are "[[A".."[[E".
    if (pend_len_ >= 3 && pend_[2] == '[') {
        if (pend_len_ < 4) return false;
        unsigned char f = pend_[3];
        emit(f >= 'A' && f <= 'E' ? 59 + (f - 'A') : -1);
        consume(4);
        return true;
    }
    for (int i = 2; i < pend_len_; ++i) {
        unsigned char c = pend_[i];
        if (c >= 0x20 && c <= 0x3F) continue;
        if (c < 0x40 || c > 0x7E) { // not a sequence at all: drop what we have
            consume(i);
            return true;
        }
        // Complete: parameters are pend_[2 .. i-1], final c.
        int params[4] = {0, 0, 0, 0};
        int np = 0;
        bool plain = true;
        for (int j = 2; j < i; ++j) {
            unsigned char p = pend_[j];
            if (p >= '0' && p <= '9') {
                if (np == 0) np = 1;
                if (params[np - 1] < 1000) params[np - 1] = params[np - 1] * 10 + (p - '0');
            } else if (p == ';' && np < 4) {
                if (np == 0) np = 1;
                ++np;
            } else {
                plain = false;
            }
        }
        int scan = -1;
        if (plain && c == '~' && np == 1)
            scan = tilde_key(params[0]);
        else if (plain && (np == 0 || (np == 1 && params[0] == 1)))
            scan = letter_key(c);
        emit(scan); // modified or unknown keys are dropped whole
        consume(i + 1);
        return true;
    }
    return false;
}

void KeyDecoder::settle(std::int64_t now, bool end_of_input) {
    if (pend_len_ == 0) return;
    if (!end_of_input && now - esc_ms_ < LONE_ESC_MS) return;
    if (pend_len_ == 1) push_key(27); // nothing followed: a lone ESC
    pend_len_ = 0;                    // an unfinished sequence is dropped
}

int KeyDecoder::pending_timeout_ms(std::int64_t now) const {
    if (pend_len_ == 0) return -1;
    std::int64_t left = esc_ms_ + LONE_ESC_MS - now;
    return left > 0 ? static_cast<int>(left) : 0;
}

// ---------------------------------------------------------------- output

std::size_t encode_output(const char* in, std::size_t n, bool utf8, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        unsigned cp = 0;
        if (utf8) switch (c) {
            case 201:
                cp = 0x2554;
                break;
            case 187:
                cp = 0x2557;
                break;
            case 200:
                cp = 0x255A;
                break;
            case 188:
                cp = 0x255D;
                break;
            case 205:
                cp = 0x2550;
                break;
            case 186:
                cp = 0x2551;
                break;
            case 204:
                cp = 0x2560;
                break;
            case 185:
                cp = 0x2563;
                break;
            default:
                break;
            }
        if (cp) {
            out[o++] = static_cast<char>(0xE0 | (cp >> 12));
            out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (c == '\n') {
            out[o++] = '\r';
            out[o++] = '\n';
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    return o;
}

bool locale_is_utf8() {
    const char* v = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* s = std::getenv(name);
        if (s && *s) {
            v = s;
            break;
        }
    }
    if (!v) return false;
    const char* dot = std::strchr(v, '.');
    if (!dot) return false;
    char cs[16];
    std::size_t n = 0;
    for (const char* p = dot + 1; *p && *p != '@' && n < sizeof cs - 1; ++p)
        if (*p != '-') cs[n++] = static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
    cs[n] = '\0';
    return std::strcmp(cs, "UTF8") == 0;
}

// ---------------------------------------------------------------- TerminalConsole

TerminalConsole::TerminalConsole(int in_fd, int out_fd, bool utf8)
    : in_fd_(in_fd), out_fd_(out_fd), utf8_(utf8), tty_in_(isatty(in_fd) == 1) {
    if (tty_in_) {
        termios t;
        if (tcgetattr(in_fd, &t) != 0) {
            std::fprintf(stderr, "quorvelandine: cannot read the terminal settings: %s\n",
                         std::strerror(errno));
            tty_in_ = false;
        } else {
            saved_in.tio = t;
            saved_in.fd = in_fd;
            t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            if (tcsetattr(in_fd, TCSANOW, &t) != 0)
                std::fprintf(stderr, "quorvelandine: cannot set the terminal to single keys: %s\n",
                             std::strerror(errno));
        }
    }
    if (isatty(out_fd) == 1) {
        // The program writes its own CR before every LF; the terminal must not add one.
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
    if (saved_in.fd >= 0 || saved_out.fd >= 0) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
            if (sigaction(s, &sa, nullptr) != 0)
                std::fprintf(stderr, "quorvelandine: cannot watch signal %d: %s\n", s,
                             std::strerror(errno));
        std::atexit(TerminalConsole::restore);
    }
}

TerminalConsole::~TerminalConsole() {
    restore();
}

void TerminalConsole::restore() {
    restore_one(saved_out);
    restore_one(saved_in);
}

void TerminalConsole::write(const char* bytes, std::size_t n) {
    char buf[3 * 512];
    for (std::size_t at = 0; at < n;) {
        std::size_t chunk = n - at < 512 ? n - at : 512;
        std::size_t len = encode_output(bytes + at, chunk, utf8_, buf);
        at += chunk;
        for (std::size_t done = 0; done < len && !write_failed_;) {
            ssize_t w = ::write(out_fd_, buf + done, len - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd p{out_fd_, POLLOUT, 0};
                    poll(&p, 1, 100);
                    continue;
                }
                std::fprintf(stderr, "quorvelandine: cannot write to standard output: %s\n",
                             std::strerror(errno));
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
            std::fprintf(stderr, "quorvelandine: cannot wait for a key: %s\n",
                         std::strerror(errno));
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
    if (room == 0) return;
    ssize_t n = ::read(in_fd_, buf, room);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        std::fprintf(stderr, "quorvelandine: cannot read a key: %s\n", std::strerror(errno));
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
        if (eof_) return 27; // a script that runs out of keys ends the run
        if (before_wait_) before_wait_();
        pump(tty_in_ ? dec_.pending_timeout_ms(now_ms()) : -1);
    }
}

int TerminalConsole::wait_fd() {
    return eof_ ? -1 : in_fd_;
}

} // namespace platform
