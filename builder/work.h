// The bound on the builder's whole work for one file. Each voice's commands are capped
// already, but a looping voice that plays a long phrase of junk would still walk (and,
// with debugging, list) hundreds of millions of pairs; so every command executed and
// every phrase pair walked, in all four voices together, counts as one step.
#pragma once

#include <cstdint>

// Room for one voice that runs into its own command cap and plenty for the other three;
// a listing that reaches it is a few megabytes, not gigabytes.
constexpr std::int32_t MAX_BUILD_STEPS = 2 * 256 * 256;

// Steps taken since the arrangement of the current file began.
extern std::int32_t build_steps;

// Takes one step; false, and nothing taken, once the bound has been reached.
inline bool take_build_step() {
    if (build_steps >= MAX_BUILD_STEPS) return false;
    ++build_steps;
    return true;
}
