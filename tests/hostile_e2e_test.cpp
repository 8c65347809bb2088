// The built program given a piece whose four voices loop forever over a phrase of
// thousands of junk pairs: with debugging on it lists, plays and returns to the menu, and
// its listing stays a few megabytes.
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One note, then junk pairs up to almost the largest file the player loads; each voice is
// Count 1, Play phrase 0, Go to 1.
std::string looping_junk_piece() {
    std::vector<std::uint8_t> f{0xAA, 0x00, 28, 3};
    while (f.size() < 9950)
        f.insert(f.end(), {200, 0});
    f.push_back(0xFF);
    for (std::uint8_t v = 0; v < 4; ++v)
        f.insert(f.end(), {0xAA, static_cast<std::uint8_t>(20 + 2 * v), 6, 1, 2, 0, 1, 1, 0xFF});
    f.push_back(0xFF);
    return std::string(f.begin(), f.end());
}

TEST(HostileFile, LoopingJunkIsStoppedWithTheCapsMessage) {
    fs::path dir = qvtest::scratch_dir("hostile");
    std::string piece = looping_junk_piece();
    ASSERT_LT(piece.size(), 10000u);
    std::ofstream(dir / "JUNK.MUS", std::ios::binary) << piece;

    // Debugging on, the piece, no raw bytes, no score table, then the menu's ESC.
    auto r = qvtest::run_program(dir, "*ann\x1b", {"QUORVELANDINE_CLOCK=fast"});
    fs::remove_all(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (int v = 0; v < 4; ++v)
        EXPECT_NE(r.out.find("Too many commands in voice " + std::to_string(v) + "...\r\n"),
                  std::string::npos)
            << v;
    EXPECT_NE(r.out.find(qvtest::PLAYING), std::string::npos);
    EXPECT_LT(r.out.size(), 4'000'000u);
}

} // namespace
