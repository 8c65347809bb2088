// The menu's frame: the code page 437 box-drawing codes the program writes, and what a
// UTF-8 terminal shows for each.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint8_t FRAME_TOP_LEFT = 201;
constexpr std::uint8_t FRAME_TOP_RIGHT = 187;
constexpr std::uint8_t FRAME_BOTTOM_LEFT = 200;
constexpr std::uint8_t FRAME_BOTTOM_RIGHT = 188;
constexpr std::uint8_t FRAME_HORIZONTAL = 205;
constexpr std::uint8_t FRAME_VERTICAL = 186;
constexpr std::uint8_t FRAME_LEFT_TEE = 204;
constexpr std::uint8_t FRAME_RIGHT_TEE = 185;

struct FrameChar {
    std::uint8_t code; // in code page 437
    char16_t unicode;
};

constexpr FrameChar FRAME_CHARS[] = {
    {FRAME_TOP_LEFT, u'\u2554'},     {FRAME_TOP_RIGHT, u'\u2557'},  {FRAME_BOTTOM_LEFT, u'\u255A'},
    {FRAME_BOTTOM_RIGHT, u'\u255D'}, {FRAME_HORIZONTAL, u'\u2550'}, {FRAME_VERTICAL, u'\u2551'},
    {FRAME_LEFT_TEE, u'\u2560'},     {FRAME_RIGHT_TEE, u'\u2563'},
};

} // namespace platform
