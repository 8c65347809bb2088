// The keys of the player for files, as the console gives them, and the lines that tell
// them and the piece's state.
#include "host/player_keys.h"

#include "host/command_line.h"
#include "host/key_decoder.h"
#include "host/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using A = host::PlayerKey::Action;

// What a run of console keys asks for, a key that is only half of one left out.
std::vector<host::PlayerKey> take(const std::vector<int>& keys) {
    host::PlayerKeys k;
    std::vector<host::PlayerKey> out;
    for (int key : keys) {
        host::PlayerKey p = k.take(key);
        if (p.action != A::none) out.push_back(p);
    }
    return out;
}

TEST(PlayerKeys, ConsoleKeysBecomeActions) {
    struct Case {
        std::vector<int> keys;
        A action;
        int amount;
    } cases[] = {
        {{' '}, A::pause, 0},
        {{0, host::scan::RIGHT}, A::seek, 5},
        {{0, host::scan::LEFT}, A::seek, -5},
        {{0, host::scan::UP}, A::seek, 30},
        {{0, host::scan::DOWN}, A::seek, -30},
        {{0, host::scan::HOME}, A::start, 0},
        {{'0'}, A::voice, 0},
        {{'3'}, A::voice, 3},
        {{'s', '2'}, A::solo, 2},
        {{'+'}, A::tempo, 10},
        {{'='}, A::tempo, 10},
        {{'-'}, A::tempo, -10},
        {{'r'}, A::repeat, 0},
        {{'n'}, A::next, 0},
        {{'p'}, A::previous, 0},
        {{'h'}, A::help, 0},
        {{'?'}, A::help, 0},
        {{'q'}, A::quit, 0},
        {{27}, A::quit, 0},
        // The half of a key is only that: the key after it is read on its own.
        {{'s', 'q'}, A::quit, 0},
        {{0, 'q', 'n'}, A::next, 0}, // an unknown scan code, then n
    };
    for (const auto& c : cases) {
        auto got = take(c.keys);
        ASSERT_EQ(got.size(), 1u) << c.keys[0];
        EXPECT_EQ(got[0].action, c.action) << c.keys[0];
        EXPECT_EQ(got[0].amount, c.amount) << c.keys[0];
    }
    for (int other : {int{'4'}, int{'x'}, int{'P'}, int{'*'}, 0x7F})
        EXPECT_TRUE(take({other}).empty()) << other;
    host::PlayerKeys k;
    k.take('s');
    EXPECT_TRUE(k.pending());
    k.take('1');
    EXPECT_FALSE(k.pending());
}

TEST(PlayerKeys, HelpLineAndUsageNameEveryKey) {
    const std::string line = host::player_help_line();
    const std::string usage = host::usage_text();
    for (const char* k : {"space", "Left/Right", "Down/Up", "Home", "0-3", "s then 0-3", "+/-",
                          "r repeat", "n/p", "h/?", "q/ESC"}) {
        EXPECT_NE(line.find(k), std::string::npos) << k;
        EXPECT_NE(usage.find(k), std::string::npos) << k;
    }
    EXPECT_EQ(line.find('\n'), std::string::npos);
    for (std::size_t at = 0, end; (end = usage.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 80u) << usage.substr(at, end - at);
}

TEST(PlayerStatus, LineShowsThePieceAndItsState) {
    host::PlayerStatus s;
    s.letter = "b";
    s.name = "examples/GREENSL.MUS";
    s.elapsed = 874; // 12 s
    s.total = 6636;  // 91 s
    s.voices = 0x0D;
    s.tempo_percent = 120;
    EXPECT_EQ(host::player_status_line(s),
              "b) examples/GREENSL.MUS  0:12 / 1:31  voices 0-23  tempo 120%  repeat off");
    s.repeat = true;
    s.paused = true;
    const std::string full = host::player_status_line(s);
    EXPECT_EQ(full, "b) examples/GREENSL.MUS  0:12 / 1:31  voices 0-23  tempo 120%  repeat on  "
                    "paused");
    // Narrower than the line: the name gives way from its start, then the rest is cut.
    const std::string narrow = host::player_status_line(s, full.size() - 4);
    EXPECT_EQ(narrow, "b) .../GREENSL.MUS  0:12 / 1:31  voices 0-23  tempo 120%  repeat on  "
                      "paused");
    EXPECT_EQ(narrow.size(), full.size() - 5);
    EXPECT_EQ(host::player_status_line(s, 20), "b) 0:12 / 1:31  voi");
    EXPECT_EQ(host::player_status_line(s, full.size() + 1), full);
}

} // namespace
