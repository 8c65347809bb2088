// The sequencer step tick by tick over small scores, and the timekeeping around it.
#include "builder/score.h"
#include "player/link.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "testing/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace core {

namespace {

using fakes::ScriptedPort;

// The fixture is itself the Player under test, so the tests reach its score, cursor and link
// fields directly.
class Sequencer : public ::testing::Test, public Player {
  protected:
    // Declared before port and ticks, which are references into it: members are initialized in
    // this order.
    fakes::Machine machine{*this};
    ScriptedPort& port = machine.port;
    fakes::ManualTickSource& ticks = machine.ticks;

    void SetUp() override {
        // Set by hand, like the port addresses below, so that ticks reach the player without
        // start_timer().
        ticks.handler = this;
        lpt_data = 0x378;
        lpt_status = 0x379;
        lpt_control = 0x37A;
        tick_div = 0;
        // 0xEE is neither a delay of 0 nor the end mark, so a cursor that strays past the loaded
        // bytes sends nothing and does not go idle there.
        std::memset(score, 0xEE, sizeof score);
        music_p = MUSIC_P_IDLE;
        hs_error = 0;
    }
    // Overwrites only the front of the table; what lies behind keeps its earlier content, so each
    // score needs its own end mark.
    void load(const std::vector<std::uint8_t>& bytes) {
        std::memcpy(score, bytes.data(), bytes.size());
    }
    // One tick: "music_p after it / bytes taken in it".
    std::string step() {
        port.taken.clear();
        ticks.tick();
        std::string s = std::to_string(music_p.load()) + "/";
        char hex[4];
        for (auto b : port.taken) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            s += hex;
        }
        return s;
    }
};

TEST_F(Sequencer, StepsThroughScores) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> score;
        // One step() result per tick. For a delay of 3, three ticks count the byte down to 0 with
        // the cursor still at 0, the fourth sends the group and moves to 4, and the fifth meets
        // the end mark.
        std::vector<std::string> per_tick;
    } cases[] = {
        {"end mark at index 0", {255}, {"65535/", "65535/"}},
        {"empty group then end", {0, 255, 255}, {"2/", "65535/"}},
        {"delay of 3", {3, 20, 5, 255, 255}, {"0/", "0/", "0/", "4/D0051400", "65535/"}},
        {"two groups a delay of 1 apart",
         {0, 20, 1, 255, 1, 20, 0x82, 255, 255},
         {"4/D0011400", "4/", "8/D80214", "65535/"}},
        {"note-off of pitch -1 inside a group",
         {0, 20, 0xFF, 20, 5, 255, 255},
         {"6/D8FF14D0051400", "65535/"}},
    };
    for (const auto& c : cases) {
        // Reloaded for each case because playing counts the delays down inside the table itself.
        load(c.score);
        music_p = 0;
        for (std::size_t t = 0; t < c.per_tick.size(); ++t)
            EXPECT_EQ(step(), c.per_tick[t]) << c.what << ", tick " << t + 1;
    }
}

TEST_F(Sequencer, DelayIsCountedDownInPlaceAndZeroAfterAFullPlay) {
    load({3, 20, 5, 255, 2, 20, 0x85, 255, 0, 255, 255});
    music_p = 0;
    ticks.tick();
    EXPECT_EQ(score[0], 2);
    ticks.tick();
    EXPECT_EQ(score[0], 1);
    // The cap of 100 ticks ends the loop even if the cursor never goes idle.
    while (music_p != MUSIC_P_IDLE && ticks.count < 100)
        ticks.tick();
    // Delays of 3 and 2 take five ticks, the three groups one each and the end mark one: 5 + 3 + 1
    // = 9.
    EXPECT_EQ(ticks.count, 9u); // groups on ticks 4, 7 and 8, the end mark on 9
    for (int i : {0, 4, 8})
        EXPECT_EQ(score[i], 0) << i;
}

TEST_F(Sequencer, FailedSendDoesNotEndTheGroup) {
    load({0, 20, 1, 20, 2, 20, 3, 255, 4, 255, 255});
    // Answer 0 means the device never gets ready in that wait, so pair (20, 1) is abandoned before
    // any byte goes out.
    port.ready_on = [](int wait) { return wait == 0 ? 0 : 1; }; // first packet's byte 0 fails
    music_p = 0;
    EXPECT_EQ(step(), "8/D0021400D0031400");
    // The two good packets after it do not clear the code.
    EXPECT_EQ(hs_error, 1);
}

TEST_F(Sequencer, IdleTicksSendNothing) {
    // The first delay is 0, so this group would go out at once if the cursor were at 0; only the
    // idle cursor keeps it silent.
    load({0, 20, 1, 255, 255});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(step(), "65535/");
    EXPECT_EQ(score[0], 0);
}

TEST_F(Sequencer, PreviousHandlerRunsEveryFourthTick) {
    EXPECT_EQ(start_timer(), 0x378);
    EXPECT_EQ(ticks.starts, 1);
    for (int i = 0; i < 13; ++i)
        ticks.tick();
    EXPECT_EQ(ticks.chained_at, (std::vector<std::uint32_t>{4, 8, 12}));
    // Of 13 ticks, three go to the previous handler and the other ten end the interrupt
    // themselves.
    EXPECT_EQ(ticks.eois, 10);
    stop_timer();
    EXPECT_EQ(ticks.stops, 1);

    // The ticks counted before a stop are not passed on: a new start counts from 0.
    ticks.chained_at.clear();
    start_timer();
    for (int i = 0; i < 4; ++i)
        ticks.tick();
    // The source's own count runs on from 13, so the fourth new tick is 17. Had the one left over
    // from tick 13 been kept, it would be 16.
    EXPECT_EQ(ticks.chained_at, (std::vector<std::uint32_t>{17}));
    stop_timer();
}

TEST_F(Sequencer, StartTimerSetsThePortAddresses) {
    struct {
        // With base 0 the addresses are still set, to 0, 1 and 2, and the handler is hooked all
        // the same.
        std::uint16_t base;
    } cases[] = {{0x378}, {0x3BC}, {0}};
    for (auto c : cases) {
        port.base_address = c.base;
        EXPECT_EQ(start_timer(), c.base);
        EXPECT_EQ(lpt_data, c.base);
        EXPECT_EQ(lpt_status, c.base + 1);
        EXPECT_EQ(lpt_control, c.base + 2);
        EXPECT_TRUE(ticks.running);
        stop_timer();
        EXPECT_FALSE(ticks.running);
    }
    machine.without_port();
    EXPECT_EQ(start_timer(), 0); // no port at all
    stop_timer();
}

TEST_F(Sequencer, AllNotesOffGoesStraightThroughTheLink) {
    start_timer();
    stop_timer();
    send_all_notes_off();
    // 128 pitches with three bytes each; a note-off has no fourth byte.
    ASSERT_EQ(port.taken.size(), 128u * 3);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(port.taken[i * 3], 0xD8);
        // Pitches go out from -64 upwards: i = 0 expects 0xC0 and i = 64 expects 0x00.
        EXPECT_EQ(port.taken[i * 3 + 1], static_cast<std::uint8_t>(i - 64));
        EXPECT_EQ(port.taken[i * 3 + 2], 0x14);
    }
}

} // namespace

} // namespace core
