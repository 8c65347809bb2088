// The player: the builder's score table played by the tick sequencer through the link to
// the sound device on the printer port. One object is one player on one machine.
#pragma once

#include "builder/builder.h"
#include "platform/timer.h"
#include "player/link.h"
#include "player/sequencer.h"

#include <atomic>
#include <cstdint>

namespace core {

class Player : public Builder, public platform::TickHandler {
  public:
    // ---------------------------------------------------------------- the sequencer

    // Shared with the main program; written only whole.
    std::atomic<std::uint16_t> music_p{MUSIC_P_IDLE}; // delay position to look at next, or idle
    std::atomic<std::uint8_t> hs_error{0};            // 0, or the link's last time-out code (1, 2)
    // Ticks counted since the previous handler last ran, 0 to 3.
    std::uint8_t tick_div = 0;

    // Hooks the tick handler at 72.83 ticks a second; returns the printer port's base
    // address, 0 when there is none (the handler is hooked all the same).
    std::uint16_t start_timer();
    // Unhooks it; no tick runs after this returns.
    void stop_timer();
    // One tick: a sequencer step, then the timekeeping.
    void timer_tick();
    // A note-off for every pitch, -64 to 63, straight through the link: for a break, when
    // no tick runs any more.
    void send_all_notes_off();

    // ---------------------------------------------------------------- the link

    std::uint8_t packet[4] = {};   // the command in wire order
    std::uint16_t packet_len = 0;  // 4 for a note-on, 3 for a note-off
    std::uint16_t lpt_data = 0;    // the port's base address
    std::uint16_t lpt_status = 0;  // base + STATUS_OFFSET
    std::uint16_t lpt_control = 0; // base + CONTROL_OFFSET

    // Points the link at the port whose base address is given (0 too: no port).
    void point_link_at(std::uint16_t base);
    // Fills packet and packet_len from one event pair of the score.
    void fill_packet(std::uint8_t tag, std::uint8_t pitch);
    // Sends packet; a time-out leaves its code in hs_error and abandons the rest.
    void send_packet();

    // What the tick source runs, and asks (a fast one) whether a score is playing.
    void tick() override { timer_tick(); }
    bool busy() const override { return music_p.load() != MUSIC_P_IDLE; }

  private:
    // One byte with its handshake: 0, or the time-out code.
    std::uint8_t send_byte(std::uint8_t b);
};

} // namespace core
