// The device log as the tests read it, and what it must show for a piece: the groups of
// the score the builder makes of the same file, as the link sends them.
#pragma once

#include "builder/builder.h"
#include "builder/score.h"
#include "testing/helpers.h"
#include "testing/score_walk.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

struct Line {
    long tick = 0;
    long usec = -1;    // microseconds since the log was opened
    std::string bytes; // " D0 05 14 00 ..."
};

// Lines of the log's text: "<tick> <usec>: <bytes>", every one whole and well formed.
inline std::vector<Line> log_lines(const std::string& text) {
    std::vector<Line> lines;
    if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n') << "the log ends inside a line";
    }
    std::istringstream in(text);
    std::string s;
    while (std::getline(in, s)) {
        Line l;
        auto colon = s.find(':');
        if (colon == std::string::npos) {
            ADD_FAILURE() << "log line without a colon: " << s;
            continue;
        }
        EXPECT_EQ(std::sscanf(s.c_str(), "%ld %ld:", &l.tick, &l.usec), 2) << s;
        EXPECT_GE(l.usec, 0) << s;
        l.bytes = s.substr(colon + 1);
        EXPECT_FALSE(l.bytes.empty()) << s;
        EXPECT_EQ(l.bytes.size() % 3, 0u) << s;
        for (std::size_t i = 0; i + 2 < l.bytes.size(); i += 3)
            EXPECT_TRUE(l.bytes[i] == ' ' &&
                        std::isxdigit(static_cast<unsigned char>(l.bytes[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(l.bytes[i + 2])))
                << s;
        lines.push_back(l);
    }
    return lines;
}

inline std::vector<Line> read_log(const std::filesystem::path& p) {
    return log_lines(fakes::read_file(p));
}

// The groups with events of the score built from a file, as ticks after the first one
// and the bytes the link sends for them.
inline std::vector<Line> expected_groups(const std::string& bytes, const std::string& what) {
    static std::uint8_t buf[core::MUSIC_BUF_SIZE];
    std::memcpy(buf, bytes.data(), bytes.size());
    auto builder = std::make_unique<core::Builder>(); // prints nowhere
    EXPECT_EQ(builder->parse_music(buf, static_cast<std::int16_t>(bytes.size()), 0), 0) << what;
    std::vector<Line> groups;
    for (const fakes::Sent& e : fakes::walk_score(builder->score).sent) {
        if (groups.empty() || groups.back().tick != e.tick)
            groups.push_back({.tick = e.tick, .usec = -1, .bytes = ""});
        std::uint8_t pitch = e.pitch & 0x7F;
        if (pitch & 0x40) pitch |= 0x80;
        bool off = e.pitch & 0x80;
        groups.back().bytes += fakes::log_hex(off ? fakes::Bytes{0xD8, pitch, e.tag}
                                                  : fakes::Bytes{0xD0, pitch, e.tag, 0});
    }
    const long first = groups.empty() ? 0 : groups.front().tick;
    for (auto& g : groups)
        g.tick -= first;
    return groups;
}

inline std::string all_notes_off() {
    return fakes::log_hex(fakes::all_notes_off());
}

inline std::vector<Line> expected_groups(const std::filesystem::path& file) {
    return expected_groups(fakes::read_file(file), file.string());
}

} // namespace qvtest
