// What the parser keeps about the file it parsed last: where its end byte stands.
#pragma once

#include <cstdint>

namespace core {

// Position of the file's end byte 0xFF. A file that is only the end byte has it at 0, so
// "none" needs a value of its own.
constexpr std::int16_t END_P_NONE = -1;

} // namespace core
