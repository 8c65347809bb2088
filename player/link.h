// The link to the sound device on the printer port: one command packet at a time, each
// byte handshaken on status bit 6 against the strobe.
#pragma once

#include <cstdint>

namespace core {

extern std::uint8_t packet[4];    // the command in wire order
extern std::uint16_t packet_len;  // 4 for a note-on, 3 for a note-off
extern std::uint16_t lpt_data;    // the port's base address
extern std::uint16_t lpt_status;  // base + STATUS_OFFSET
extern std::uint16_t lpt_control; // base + CONTROL_OFFSET

// Points the link at the port whose base address is given (0 too: no port).
void point_link_at(std::uint16_t base);
// A 7-bit two's complement pitch (bit 7 ignored) as an 8-bit one.
std::uint8_t sext7(std::uint8_t b);
// Fills packet and packet_len from one event pair of the score.
void fill_packet(std::uint8_t tag, std::uint8_t pitch);
// Sends packet; a time-out leaves its code in hs_error and abandons the rest.
void send_packet();

} // namespace core
