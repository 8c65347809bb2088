// Shared by the builder's tests: a scripted console, music files held in buffers of their
// exact size (so that a read behind the data shows under the address sanitizer), and a
// walk over the score table the way the tick handler plays it.
#pragma once

#include "builder/parser.h"
#include "builder/score.h"
#include "platform/platform.h"
#include "testing/scripted_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qv_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A record of phrase n or voice v with the given pairs, and its end mark.
inline Bytes phrase_record(int n, const Bytes& pairs) {
    return cat({{0xAA, static_cast<std::uint8_t>(2 * n)}, pairs, {0xFF}});
}
inline Bytes voice_record(int v, const Bytes& pairs) {
    return cat({{0xAA, static_cast<std::uint8_t>(20 + 2 * v)}, pairs, {0xFF}});
}

// The 29-byte piece that the parser's listing is first checked against.
inline Bytes example_piece() {
    return {0xAA, 0x00, 0x1C, 0x03, 0x20, 0x83, 0xFF, 0xAA, 0x14, 0x02,
            0x00, 0xFF, 0xAA, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA,
            0x16, 0xFF, 0xAA, 0x18, 0xFF, 0xAA, 0x1A, 0xFF, 0xFF};
}

class BuilderTest : public ::testing::Test {
  protected:
    fakes::InstalledConsole console;
    Bytes file; // what the last parse() was given; it stays alive for the later stages

    std::int16_t parse(const Bytes& bytes, std::int16_t debugging = 0) {
        file = bytes;
        return parse_music(file.data(), static_cast<std::int16_t>(file.size()), debugging);
    }
    // Everything written since the last call.
    std::string output() {
        platform::out_flush();
        return console.take();
    }
};

struct Sent {
    std::uint32_t tick; // the tick of playing on which the pair goes out, the first is 1
    std::uint8_t tag;
    std::uint8_t pitch;
    bool operator==(const Sent&) const = default;
};

struct Walk {
    std::vector<Sent> sent;
    std::vector<std::uint32_t> group_ticks; // every group, pairs or not
    bool reached_end = false;
    int end_index = -1;         // where the end mark stands
    std::uint32_t end_tick = 0; // the tick of playing that meets it
};

// Plays a copy of the score tick by tick; stops at the end mark or, as a fault, when the
// cursor would leave the table.
inline Walk walk_score() {
    std::vector<std::uint8_t> s(score, score + SCORE_SIZE);
    Walk w;
    int p = 0;
    for (std::uint32_t tick = 1; p < SCORE_SIZE; ++tick) {
        if (s[p] == END_BYTE) {
            w.reached_end = true;
            w.end_index = p;
            w.end_tick = tick;
            break;
        }
        if (s[p] > 0) {
            --s[p];
            continue;
        }
        w.group_ticks.push_back(tick);
        ++p;
        while (p < SCORE_SIZE && s[p] != END_BYTE) {
            if (p + 1 >= SCORE_SIZE) return w;
            w.sent.push_back({tick, s[p], s[p + 1]});
            p += 2;
        }
        ++p;
    }
    return w;
}

inline Bytes score_bytes(int n) {
    return Bytes(score, score + n);
}

} // namespace qv_test
