#include "host/key_decoder.h"

#include "platform/console.h"

#include <cstring>

namespace host {

namespace {

// Scan codes of the PC keyboard for the keys a terminal sends as sequences.
int tilde_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return scan::HOME;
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
        return scan::UP;
    case 'B':
        return scan::DOWN;
    case 'C':
        return scan::RIGHT;
    case 'D':
        return scan::LEFT;
    case 'H':
        return scan::HOME;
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

// The key of a complete CSI sequence: its parameter bytes (digits and ';') p[0..n) and
// its final byte; -1 for a modified or unknown key, which is dropped whole.
int csi_key(const unsigned char* p, int n, unsigned char final) {
    int params[4] = {0, 0, 0, 0};
    int np = 0;
    bool plain = true;
    for (int j = 0; j < n; ++j) {
        if (p[j] >= '0' && p[j] <= '9') {
            if (np == 0) np = 1;
            if (params[np - 1] < 1000) params[np - 1] = params[np - 1] * 10 + (p[j] - '0');
        } else if (p[j] == ';' && np < 4) {
            if (np == 0) np = 1;
            ++np;
        } else {
            plain = false;
        }
    }
    if (plain && final == '~' && np == 1) return tilde_key(params[0]);
    if (plain && (np == 0 || (np == 1 && params[0] == 1))) return letter_key(final);
    return -1;
}

} // namespace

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
    if (pend_len_ == 0 && b != platform::KEY_ESC) {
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

void KeyDecoder::consume(int n) {
    std::memmove(pend_, pend_ + n, static_cast<std::size_t>(pend_len_ - n));
    pend_len_ -= n;
    // What follows a finished sequence is plain keys until the next ESC.
    while (pend_len_ > 0 && pend_[0] != platform::KEY_ESC) {
        push_key(pend_[0]);
        std::memmove(pend_, pend_ + 1, static_cast<std::size_t>(pend_len_ - 1));
        --pend_len_;
    }
}

void KeyDecoder::emit(int scan) {
    if (scan < 0) return;
    push_key(0);
    push_key(scan);
}

// pend_[0] is ESC. Emits or drops a complete sequence and removes it from pend_.
bool KeyDecoder::decode_sequence() {
    if (pend_len_ < 2) return false;
    unsigned char intro = pend_[1];
    if (intro == 'O') {
        if (pend_len_ < 3) return false;
        emit(letter_key(pend_[2]));
        consume(3);
        return true;
    }
    if (intro != '[') {
        // ESC and then an ordinary key: the ESC stands alone.
        push_key(platform::KEY_ESC);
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
        emit(csi_key(pend_ + 2, i - 2, c)); // complete: parameters pend_[2 .. i-1], final c
        consume(i + 1);
        return true;
    }
    return false;
}

void KeyDecoder::settle(std::int64_t now, bool end_of_input) {
    if (pend_len_ == 0) return;
    if (!end_of_input && now - esc_ms_ < LONE_ESC_MS) return;
    if (pend_len_ == 1) push_key(platform::KEY_ESC); // nothing followed: a lone ESC
    pend_len_ = 0;                                   // an unfinished sequence is dropped
}

int KeyDecoder::pending_timeout_ms(std::int64_t now) const {
    if (pend_len_ == 0) return -1;
    std::int64_t left = esc_ms_ + LONE_ESC_MS - now;
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace host
