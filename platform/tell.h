// The program's own messages on standard error: its name, then one line. What stands
// in them from outside (a path, a setting) is shown through quote_for_message().
#pragma once

#include "platform/quote.h"

#include <atomic>

namespace platform {

// "quorvelandine: " and the formatted text, then a newline, as one line no other thread
// breaks into.
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for the project's other programs: "PROGRAM: " in front instead.
void tell_as(const char* program, const char* format, ...) __attribute__((format(printf, 2, 3)));

// tell(), but only the first time for each flag: for a failure that would otherwise
// repeat at every poll or tick. Safe from any thread.
void tell_once(std::atomic<bool>& told, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace platform
