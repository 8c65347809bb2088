// The console on a Linux terminal or a pipe.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace platform {

// Decodes the bytes a terminal sends into the keys of a PC keyboard: plain bytes are
// keys, a cursor or function key sequence becomes 0 and the PC scan code, unknown
// sequences are dropped, and a lone ESC is ESC once nothing has followed it for a while.
class KeyDecoder {
  public:
    static constexpr int LONE_ESC_MS = 75;

    // A byte from the terminal, arriving at now_ms.
    void feed(unsigned char b, std::int64_t now_ms);
    // Decides what can be decided at now_ms; end_of_input settles everything pending.
    void settle(std::int64_t now_ms, bool end_of_input);
    bool has_key() const { return key_len_ > 0; }
    int pop_key();
    // Bytes of an undecided sequence are pending: the caller should look again after
    // this many milliseconds (-1 when nothing is pending).
    int pending_timeout_ms(std::int64_t now_ms) const;

  private:
    void push_key(int k);
    bool decode_sequence(); // true when pend_ held a complete sequence (emitted or dropped)
    unsigned char pend_[16];
    int pend_len_ = 0;
    std::int64_t esc_ms_ = 0;
    int keys_[64];
    int key_head_ = 0, key_len_ = 0;
};

// Writes program bytes as the terminal should see them: LF as CR LF, frame codes as
// UTF-8 box drawing characters when asked. Returns the encoded length in out (which
// needs room for 3 bytes per input byte).
std::size_t encode_output(const char* in, std::size_t n, bool utf8, char* out);

// Whether the locale's character set (LC_ALL, else LC_CTYPE, else LANG) is UTF-8.
bool locale_is_utf8();

class TerminalConsole : public Console {
  public:
    TerminalConsole(int in_fd, int out_fd, bool utf8);
    ~TerminalConsole() override;

    void write(const char* bytes, std::size_t n) override;
    int read_key() override;
    bool key_waiting() override;
    int wait_fd() override;

    // Called before a read that may block: the program's buffered output must be on the
    // screen before it waits for a key.
    void before_wait(void (*f)()) { before_wait_ = f; }

    // Puts the terminal back as it was; safe to call more than once and from a signal
    // handler.
    static void restore();

  private:
    // Reads what the input holds without blocking (or, with block, waits up to
    // timeout_ms for something); false at end of input.
    void pump(int timeout_ms);

    int in_fd_, out_fd_;
    bool utf8_;
    bool tty_in_;
    bool eof_ = false;
    bool write_failed_ = false;
    void (*before_wait_)() = nullptr;
    KeyDecoder dec_;
    int raw_keys_[256]; // keys from a pipe, which need no decoding
    int raw_head_ = 0, raw_len_ = 0;
};

} // namespace platform
