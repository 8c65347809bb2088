// Keys from the bytes a terminal sends.
#pragma once

#include <cstdint>

namespace host {

// The PC scan codes of the keys that players of files use, as they follow the 0 key.
namespace scan {
constexpr int HOME = 71;
constexpr int UP = 72;
constexpr int LEFT = 75;
constexpr int RIGHT = 77;
constexpr int DOWN = 80;
} // namespace scan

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
    // Takes n bytes off pend_, and the plain keys behind them up to the next ESC.
    void consume(int n);
    // The PC key with this scan code (0, then the code); nothing for -1.
    void emit(int scan);
    unsigned char pend_[16] = {};
    int pend_len_ = 0;
    std::int64_t esc_ms_ = 0;
    int keys_[64] = {};
    int key_head_ = 0, key_len_ = 0;
};

} // namespace host
