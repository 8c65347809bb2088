// The terminal key decoder on any bytes at any timing. Input: pairs of (milliseconds
// since the previous byte, byte). Checks: plain bytes come out unchanged and in order,
// every key is a byte or a PC scan code, the wait it asks for is sane, and the end of
// input settles everything.
#include "fuzz/fuzz_support.h"
#include "host/key_decoder.h"
#include "platform/console.h"

#include <vector>

namespace {

constexpr int ESC = platform::KEY_ESC;

void drain(host::KeyDecoder& dec, std::vector<int>& keys) {
    while (dec.has_key()) {
        int k = dec.pop_key();
        FUZZ_CHECK(k >= 0 && k <= 255);
        keys.push_back(k);
    }
}

void check_wait(const host::KeyDecoder& dec, std::int64_t now) {
    int wait = dec.pending_timeout_ms(now);
    FUZZ_CHECK(wait >= -1 && wait <= host::KeyDecoder::LONE_ESC_MS);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    host::KeyDecoder dec;
    std::int64_t now = 0;
    std::vector<int> keys;
    std::vector<int> plain; // what comes out when there is no ESC at all
    bool any_esc = false;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        now += data[i];
        unsigned char b = data[i + 1];
        any_esc = any_esc || b == ESC;
        plain.push_back(b);
        dec.feed(b, now);
        check_wait(dec, now);
        dec.settle(now, false);
        check_wait(dec, now);
        drain(dec, keys);
    }
    dec.settle(now, true);
    FUZZ_CHECK(dec.pending_timeout_ms(now) == -1);
    drain(dec, keys);
    if (!any_esc) FUZZ_CHECK(keys == plain);
    return 0;
}
