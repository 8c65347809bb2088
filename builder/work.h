// The bound on the builder's whole work for one file. Each voice's commands are capped
// already, but a looping voice that plays a long phrase of junk would still walk (and,
// with debugging, list) hundreds of millions of pairs; so every command executed and
// every phrase pair walked, in all four voices together, counts as one step.
#pragma once

#include <cstdint>

namespace core {

// A voice's control state is only its pair number (1-255) and its loop count (0-255), so
// a voice that ends by itself executes at most 255 * 256 commands; one that reaches this
// many never ends and is stopped.
constexpr std::int32_t MAX_VOICE_COMMANDS = 256 * 256;

// Room for one voice that runs into its own command cap and plenty for the other three;
// a listing that reaches it is a few megabytes, not gigabytes.
constexpr std::int32_t MAX_BUILD_STEPS = 2 * MAX_VOICE_COMMANDS;

} // namespace core
