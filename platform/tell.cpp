/*
 * Writes one-line messages to standard error: the three public functions differ in the name they
 * put in front and in whether they may stay silent, and all end in tell_line(). Each starts and
 * ends its own argument list around that call.
 */
#include "platform/tell.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

void tell_line(const char* program, const char* format, std::va_list args) {
    // Held for the whole line: another thread's message never falls inside it.
    flockfile(stderr);
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    funlockfile(stderr);
}

constexpr const char* PROGRAM = "quorvelandine";

} // namespace

void tell(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    tell_line(PROGRAM, format, args);
    va_end(args);
}

void tell_as(const char* program, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    tell_line(program, format, args);
    va_end(args);
}

void tell_once(std::atomic<bool>& told, const char* format, ...) {
    // exchange() sets the flag and returns its old value in one step, so of several threads
    // arriving together just one goes on to write.
    if (told.exchange(true)) return;
    std::va_list args;
    va_start(args, format);
    tell_line(PROGRAM, format, args);
    va_end(args);
}

} // namespace platform
