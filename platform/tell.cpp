#include "platform/tell.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

void tell(const char* format, ...) {
    // Held for the whole line: another thread's message never falls inside it.
    flockfile(stderr);
    std::fputs("quorvelandine: ", stderr);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    funlockfile(stderr);
}

} // namespace platform
