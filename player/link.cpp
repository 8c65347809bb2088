/*
 * Turns one event pair of the score into a command packet and sends it byte by byte with a
 * handshake. The port addresses must be set and the packet filled before send_packet() runs, since
 * all of them are shared state of the Player.
 */
#include "player/link.h"
#include "player/player.h"

#include "platform/device_protocol.h"
#include "platform/platform.h"
#include "player/sequencer.h"

namespace core {

std::uint8_t Player::send_byte(std::uint8_t b) {
    int budget = platform::HANDSHAKE_BUDGET;
    for (;;) {
        // Counted down before the read, so a budget of 1000 allows 999 reads.
        if (--budget == 0) return 1; // not ready: the control register stays as it was
        if (port_in(lpt_status) & platform::STATUS_READY) break;
    }
    port_out(lpt_data, b);
    port_out(lpt_control, platform::CONTROL_STROBE);
    budget = platform::HANDSHAKE_BUDGET;
    for (;;) {
        if (--budget == 0) {
            port_out(lpt_control, 0);
            return 2;
        }
        // The device acknowledges by dropping the ready bit while the strobe is on.
        if (!(port_in(lpt_status) & platform::STATUS_READY)) break;
    }
    port_out(lpt_control, 0);
    return 0;
}

void Player::point_link_at(std::uint16_t base) {
    lpt_data = base;
    lpt_status = static_cast<std::uint16_t>(base + platform::STATUS_OFFSET);
    lpt_control = static_cast<std::uint16_t>(base + platform::CONTROL_OFFSET);
}

std::uint8_t sext7(std::uint8_t b) {
    b &= 0x7F;
    // Bit 6 is the sign: 0x7D becomes 0xFD, which is -3, while 0x3F stays 63.
    if (b >= 0x40) b |= 0x80;
    return b;
}

void Player::fill_packet(std::uint8_t tag, std::uint8_t pitch) {
    packet[2] = tag;
    if (pitch & platform::NOTE_OFF_BIT) {
        packet[1] = sext7(pitch & 0x7F);
        packet[0] = platform::CMD_NOTE_OFF;
        packet_len = 3;
    } else {
        packet[1] = sext7(pitch);
        packet[0] = platform::CMD_NOTE_ON;
        packet[3] = 0;
        packet_len = 4;
    }
}

void Player::send_packet() {
    disable_interrupts();
    for (std::uint16_t i = 0; i < packet_len; ++i) {
        std::uint8_t code = send_byte(packet[i]);
        if (code != 0) {
            // Written only on failure, so a later good packet leaves an earlier code standing.
            hs_error = code;
            break;
        }
    }
    enable_interrupts();
}

} // namespace core
