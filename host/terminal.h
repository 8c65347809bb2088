// The console on a Linux terminal or a pipe.
#pragma once

#include "host/key_decoder.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace host {

class TerminalConsole : public platform::Console {
  public:
    TerminalConsole(int in_fd, int out_fd, bool utf8);
    ~TerminalConsole() override;

    void write(const char* bytes, std::size_t n) override;
    int read_key() override;
    bool key_waiting() override;
    int wait_fd() override;

    // A write to the output failed (told once on standard error).
    bool write_failed() const { return write_failed_; }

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
    KeyDecoder dec_;
    int raw_keys_[256] = {}; // keys from a pipe, which need no decoding
    int raw_head_ = 0, raw_len_ = 0;
};

} // namespace host
