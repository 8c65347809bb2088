// The program's own messages on standard error: its name, then one line. What stands
// in them from outside (a path, a setting) is shown through quote_for_message().
#pragma once

#include "platform/quote.h"

namespace platform {

// "quorvelandine: " and the formatted text, then a newline, in one write.
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
