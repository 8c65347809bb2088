// The link over a scripted port: packet layout, handshake budgets and error codes.
#include "player/link.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "testing/helpers.h"
#include "testing/scripted_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace core {

namespace {

using fakes::rep;
using fakes::ScriptedPort;
using Bytes = std::vector<std::uint8_t>;

class Link : public ::testing::Test, public Player {
  protected:
    ScriptedPort port;
    void SetUp() override {
        the_port = &port;
        lpt_data = 0x378;
        lpt_status = 0x379;
        lpt_control = 0x37A;
        hs_error = 0;
    }
    void send(std::uint8_t tag, std::uint8_t pitch) {
        fill_packet(tag, pitch);
        send_packet();
    }
};

TEST(Sext7, WidensSevenBitPitches) {
    struct {
        std::uint8_t in, out;
    } cases[] = {
        {0x00, 0x00}, {0x3F, 0x3F}, {0x40, 0xC0}, {0x7F, 0xFF},
        {0xBF, 0x3F}, {0x80, 0x00}, {0xC0, 0xC0},
    };
    for (auto c : cases)
        EXPECT_EQ(sext7(c.in), c.out) << int(c.in);
}

TEST_F(Link, PacketsGoOutInWireOrder) {
    struct {
        std::uint8_t tag, pitch;
        Bytes wire;
    } cases[] = {
        {20, 5, {0xD0, 0x05, 0x14, 0x00}},     // note-on 5
        {20, 0x80 | 0x7D, {0xD8, 0xFD, 0x14}}, // note-off -3
        {20, 0x40, {0xD0, 0xC0, 0x14, 0x00}},  // note-on -64
        {20, 0x3F, {0xD0, 0x3F, 0x14, 0x00}},  // note-on 63
        {20, 0xFF, {0xD8, 0xFF, 0x14}},        // note-off -1
        {7, 0x80, {0xD8, 0x00, 0x07}},         // the tag goes through unchanged
    };
    for (const auto& c : cases) {
        port.taken.clear();
        send(c.tag, c.pitch);
        EXPECT_EQ(port.taken, c.wire) << int(c.pitch);
        EXPECT_EQ(packet_len, c.wire.size());
    }
    EXPECT_EQ(hs_error, 0);
}

TEST_F(Link, EachByteIsReadyWaitDataStrobeAckWaitStrobeOff) {
    send(20, 0x81);
    EXPECT_EQ(port.ops, "[RDCRCRDCRCRDCRC]");
    EXPECT_EQ(port.control, 0);
}

TEST_F(Link, NoteOffAfterNoteOnLeavesByteThreeUnsent) {
    send(20, 1);
    port.taken.clear();
    send(20, 0x81);
    EXPECT_EQ(packet[3], 0);
    EXPECT_EQ(port.taken, (Bytes{0xD8, 0x01, 0x14}));
}

// Each wait of the handshake gives up after 999 status reads: a device that answers on
// the 999th is in time, one on the 1000th is not.
TEST_F(Link, EachWaitGivesUpAfter999Reads) {
    const struct {
        const char* wait;
        std::function<int(int)> ScriptedPort::*answers;
        std::uint8_t code;
        std::string ops; // of the packet that timed out
    } cases[] = {
        // Code 1 on byte 0: 999 reads and not a single register written.
        {"ready", &ScriptedPort::ready_on, 1, "[" + rep('R', 999) + "]"},
        {"acknowledge", &ScriptedPort::ack_on, 2, "[RDC" + rep('R', 999) + "C]"},
    };
    for (const auto& c : cases) {
        port.*c.answers = [](int) { return 999; };
        port.ops.clear();
        port.taken.clear();
        hs_error = 0;
        send(20, 5);
        EXPECT_EQ(hs_error, 0) << c.wait;
        EXPECT_EQ(port.taken.size(), 4u) << c.wait;

        port.*c.answers = [](int) { return 1000; };
        port.ops.clear();
        port.taken.clear();
        send(20, 5);
        EXPECT_EQ(hs_error, c.code) << c.wait;
        EXPECT_EQ(port.ops, c.ops) << c.wait;
        port.*c.answers = [](int) { return 1; };
    }
    // A byte that was not taken stays in place, and the strobe is taken back.
    EXPECT_EQ(port.control, 0);
    EXPECT_EQ(port.data, 0xD0);
}

TEST_F(Link, FirstTimeOutLeavesControlAsTheSystemLeftIt) {
    port.ready_on = [](int) { return 0; };
    send(20, 5);
    EXPECT_EQ(hs_error, 1);
    EXPECT_EQ(port.control, 0xC4);
}

TEST_F(Link, TimeOutOnByteTwoAbandonsTheRest) {
    port.ready_on = [](int wait) { return wait == 2 ? 0 : 1; };
    send(20, 5);
    EXPECT_EQ(hs_error, 1);
    EXPECT_EQ(port.taken, (Bytes{0xD0, 0x05}));
    EXPECT_EQ(port.ops.back(), ']');
}

TEST_F(Link, GoodPacketKeepsAnEarlierCode) {
    port.ack_on = [](int wait) { return wait == 0 ? 0 : 1; };
    send(20, 5);
    ASSERT_EQ(hs_error, 2);
    port.taken.clear();
    send(20, 6);
    EXPECT_EQ(port.taken, (Bytes{0xD0, 0x06, 0x14, 0x00}));
    EXPECT_EQ(hs_error, 2);

    // A later time-out writes its own code over it.
    port.ready_on = [](int) { return 0; };
    send(20, 7);
    EXPECT_EQ(hs_error, 1);
}

} // namespace

} // namespace core
