// The program's buffered standard output.
#pragma once

#include <cstdint>

namespace platform {

// Buffered standard output with the program's format subset:
// %d %2d %4d %c %s %-20s %x (capital A-F, no prefix) and %%.
void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_char(int c);
void out_flush();
// Bytes the program has put out so far (flushed or not); it wraps around.
std::uint32_t out_count();

} // namespace platform
