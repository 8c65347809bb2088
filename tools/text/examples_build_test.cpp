// The example pieces as the player builds them: its parser and score builder take every
// one without a word, so that none looks broken, and mus-dis gives a refused file the
// same reason that the parser prints.
#include "builder/builder.h"
#include "builder/score.h"
#include "platform/platform.h"
#include "platform/tick_period.h"
#include "testing/helpers.h"
#include "testing/score_walk.h"
#include "testing/scripted_console.h"
#include "tools/text/music_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fakes::Bytes;

namespace {

class PlayerBuild : public testing::Test, public core::Builder {
  protected:
    fakes::InstalledConsole console{*this};

    // Parses with debugging off; returns the result and what was printed.
    std::pair<int, std::string> build(const Bytes& b) {
        Bytes copy = b; // exact size, so a read behind the data shows under the sanitizer
        int rc = parse_music(copy.data(), static_cast<std::int16_t>(copy.size()), 0);
        return {rc, console.flushed()};
    }
};

// Ticks from the start of playing to the end mark, as the tick handler counts them.
long playing_ticks(const core::Builder& built) {
    fakes::Walk w = fakes::walk_score(built.score);
    EXPECT_TRUE(w.reached_end) << "the score has no end mark";
    return static_cast<long>(w.end_tick) - 1; // the tick that meets the mark is not played
}

TEST_F(PlayerBuild, EveryExampleBuildsWithoutAWord) {
    auto files = fakes::example_pieces();
    ASSERT_GE(files.size(), 5u);
    for (const auto& [name, bytes] : files) {
        auto [rc, out] = build(bytes);
        EXPECT_EQ(rc, 0) << name << ": " << out;
        EXPECT_EQ(out, "") << name;
        EXPECT_GT(playing_ticks(*this), 0) << name;
    }
}

TEST_F(PlayerBuild, TheLongExamplePlaysForMoreThanAMinute) {
    auto files = fakes::example_pieces();
    ASSERT_TRUE(files.count("GREENSL"));
    ASSERT_EQ(build(files["GREENSL"]).first, 0);
    EXPECT_GT(playing_ticks(*this) * platform::TICK_SECONDS, 61);
}

TEST_F(PlayerBuild, MusDisGivesThePlayersOwnReason) {
    // Short strings over a few telling bytes reach every refusal; no goto or count among
    // them, so no arrangement can loop.
    std::mt19937 rng(5);
    const std::uint8_t alphabet[] = {0xAA, 0xFF, 0, 2, 20, 21, 27, 28, 128, 129, 31, 5};
    std::map<std::string, int> seen;
    for (int n = 0; n < 20000; ++n) {
        Bytes b(std::uniform_int_distribution<int>(0, 12)(rng));
        for (auto& x : b)
            x = alphabet[std::uniform_int_distribution<int>(0, 11)(rng)];
        auto d = musictext::disassemble(b);
        auto [rc, out] = build(b);
        if (d.accepted) {
            ASSERT_EQ(rc, 0) << out;
        } else {
            ASSERT_EQ(rc, -1);
            ASSERT_EQ(out, d.reason + "\n");
        }
        ++seen[d.reason];
    }
    EXPECT_GE(seen.size(), 6u); // accepted plus the five refusals
}

} // namespace
