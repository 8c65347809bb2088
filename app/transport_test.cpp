// The transport over a small stream of commands: what the device is sent on each host
// tick as the piece plays, pauses, seeks, changes voices and tempo, repeats and stops.
#include "app/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::Transport;
using app::VoicedCommand;

// What one host tick sent, as "+5 -7" (note-on 5, note-off 7); "all off" for the switch-off.
struct Device {
    std::vector<std::string> ticks;
    void run(Transport& t, int n = 1) {
        for (int i = 0; i < n; ++i) {
            std::string s;
            int offs = 0;
            t.tick([&](std::int8_t pitch, bool on) {
                s += (s.empty() ? "" : " ") + std::string(on ? "+" : "-") + std::to_string(pitch);
                offs += on ? 0 : 1;
            });
            ticks.push_back(offs == 128 && s.find('+') == std::string::npos ? "all off" : s);
        }
    }
    std::vector<std::string> take() { return std::exchange(ticks, {}); }
};

// Voice 0 holds 5 from tick 0 to 2, voice 1 holds 7 from 2 to 4; the end mark at 5.
std::vector<VoicedCommand> two_notes() {
    return {{0, 5, true, 0}, {2, 5, false, 0}, {2, 7, true, 1}, {4, 7, false, 1}};
}

TEST(PlayerTransport, PlaysTheCommandsThenTheSwitchOffScore) {
    Transport t(two_notes(), 6);
    Device d;
    d.run(t, 6);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"+5", "", "-5 +7", "", "-7", ""}));
    EXPECT_TRUE(t.busy());
    d.run(t);
    EXPECT_EQ(d.take(), std::vector<std::string>{"all off"});
    EXPECT_FALSE(t.ended()); // the switch-off score's end mark is a tick of its own
    d.run(t, 2);
    EXPECT_TRUE(t.ended());
    EXPECT_FALSE(t.busy());
    EXPECT_EQ(d.take(), (std::vector<std::string>{"", ""}));
}

TEST(PlayerTransport, PauseSilencesThenResumeSoundsAgain) {
    Transport t(two_notes(), 6);
    Device d;
    d.run(t); // +5
    t.pause(true);
    d.run(t, 3);
    EXPECT_FALSE(t.busy());
    EXPECT_EQ(t.position(), 1u);
    t.pause(false);
    d.run(t, 2);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"+5", "-5", "", "", "+5", "-5 +7"}));
    // A stop while the pause holds the device silent sends nothing more.
    t.pause(true);
    d.run(t);
    t.stop();
    EXPECT_TRUE(t.ended());
    d.run(t);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"-7", ""}));
}

TEST(PlayerTransport, SeekLandsAsPlayingFromTheStartWould) {
    Transport t(two_notes(), 6);
    Device d;
    d.run(t); // +5
    t.seek(3);
    d.run(t, 2);
    t.seek(0);
    d.run(t);
    t.seek(-40);
    EXPECT_EQ(t.position(), 0u);
    t.seek(1000); // beyond the end: the end mark's tick
    EXPECT_EQ(t.position(), 5u);
    d.run(t, 2);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"+5", "-5 +7", "-7", "+5", "-5", "all off"}));
}

TEST(PlayerTransport, VoicesAreTheirOwnCommandsWhereTheyShareAPitch) {
    // Both voices hold 5 at once: the device sounds it once, and voice 0's note-off ends it.
    const std::vector<VoicedCommand> shared = {
        {0, 5, true, 0}, {1, 5, true, 1}, {2, 5, false, 0}, {3, 5, false, 1}};
    struct Case {
        unsigned mask;
        std::vector<std::string> sent;
    } cases[] = {
        {0x0F, {"+5", "+5", "-5", "-5"}},
        {0x01, {"+5", "", "-5", ""}},
        {0x02, {"", "+5", "", "-5"}},
        {0x00, {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        Transport t(shared, 5);
        t.set_voices(c.mask);
        Device d;
        d.run(t, 4);
        EXPECT_EQ(d.take(), c.sent) << c.mask;
    }
    // A voice muted while its note sounds lets it go at the next tick; back, it sounds again.
    Transport t(two_notes(), 6);
    Device d;
    d.run(t);
    t.set_voices(0x0E);
    d.run(t);
    t.set_voices(0x0F);
    d.run(t);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"+5", "-5", "+5 -5 +7"}));
}

TEST(PlayerTransport, TempoPlaysThePiecesTicksFasterOrSlower) {
    Transport fast(two_notes(), 6);
    fast.set_tempo(200);
    Device d;
    d.run(fast, 4);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"+5", "-5 +7", "-7", "all off"}));
    Transport slow(two_notes(), 6);
    slow.set_tempo(50);
    d.run(slow, 6);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"", "+5", "", "", "", "-5 +7"}));
    slow.set_tempo(1);
    EXPECT_EQ(slow.tempo(), Transport::TEMPO_LOWEST);
    slow.set_tempo(1000);
    EXPECT_EQ(slow.tempo(), Transport::TEMPO_HIGHEST);
}

TEST(PlayerTransport, RepeatBeginsAgainWithoutASwitchOff) {
    // A note the score had no room to end goes on into the next pass.
    Transport t({{0, 5, true, 0}, {1, 7, true, 1}}, 3);
    t.set_repeat(true);
    Device d;
    d.run(t, 5);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"+5", "+7", "", "+5", "+7"}));
    t.set_repeat(false);
    d.run(t, 2);
    EXPECT_EQ(d.take(), (std::vector<std::string>{"", "all off"}));
}

TEST(PlayerTransport, StopSwitchesEveryPitchOff) {
    Transport t(two_notes(), 6);
    Device d;
    d.run(t);
    t.stop();
    t.seek(3); // nothing moves once it is stopping
    d.run(t, 2);
    EXPECT_TRUE(t.ended());
    EXPECT_EQ(d.take(), (std::vector<std::string>{"+5", "all off", ""}));
}

} // namespace
