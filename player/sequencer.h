// The tick sequencer over the score table: the tick handler, the state it shares with the
// main program, and the note-offs of a break.
#pragma once

#include <atomic>
#include <cstdint>

namespace core {

// Shared with the main program; written only whole.
extern std::atomic<std::uint16_t> music_p;     // delay position to look at next, or idle
constexpr std::uint16_t MUSIC_P_IDLE = 0xFFFF; // no score playing: before a start, after the end
extern std::atomic<std::uint8_t> hs_error;     // 0, or the link's last time-out code (1, 2)

// Hooks the tick handler at 72.83 ticks a second; returns the printer port's base
// address, 0 when there is none (the handler is hooked all the same).
std::uint16_t start_timer();
// Unhooks it; no tick runs after this returns.
void stop_timer();
// One tick: a sequencer step, then the timekeeping.
void timer_tick();

// Ticks counted since the previous handler last ran, 0 to 3.
extern std::uint8_t tick_div;

// A note-off for every pitch, -64 to 63, straight through the link: for a break, when
// no tick runs any more.
void send_all_notes_off();

} // namespace core
