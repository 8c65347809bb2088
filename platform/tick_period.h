// The tick: the PC timer's input clock divided by the count it reloads, about 72.83 ticks
// a second. The tick thread, the synthesizer and the benchmarks all time by it.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::int64_t TIMER_HZ = 1193182;            // the timer's input clock
constexpr std::int64_t TIMER_COUNTS_PER_TICK = 16384; // counts of it in one tick

// One tick in seconds, for whatever reckons time in floating point.
constexpr double TICK_SECONDS =
    static_cast<double>(TIMER_COUNTS_PER_TICK) / static_cast<double>(TIMER_HZ);

} // namespace platform
