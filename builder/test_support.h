// Shared by the builder's tests: a scripted console and music files held in buffers of
// their exact size (so that a read behind the data shows under the address sanitizer).
#pragma once

#include "builder/builder.h"
#include "builder/score.h"
#include "platform/platform.h"
#include "testing/helpers.h"
#include "testing/score_walk.h"
#include "testing/scripted_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace core {

namespace qvtest {

using fakes::Bytes;
using fakes::cat;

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

// A builder of the test's own, on a scripted console.
class BuilderTest : public ::testing::Test, public Builder {
  protected:
    fakes::InstalledConsole console{*this};
    Bytes file; // what the last parse() was given; it stays alive for the later stages

    std::int16_t parse(const Bytes& bytes, std::int16_t debugging = 0) {
        file = bytes;
        return parse_music(file.data(), static_cast<std::int16_t>(file.size()), debugging);
    }
    // Everything written since the last call.
    std::string output() { return console.flushed(); }
    Bytes score_bytes(int n) const { return Bytes(score, score + n); }
    fakes::Walk walk_score() const { return fakes::walk_score(score); }
};

using fakes::Sent;
using fakes::Walk;

} // namespace qvtest

} // namespace core
