/*
 * Hands key and progress calls to the player's console, or answers for a missing one.
 */
#include "platform/machine.h"

namespace platform {

int Machine::get_key() {
    // Only the console's key is masked: 0xE1 comes back as 0x61.
    return the_console ? the_console->read_key() & 0x7F : KEY_ESC;
}
bool Machine::key_waiting() {
    return the_console && the_console->key_waiting();
}

bool Machine::console_attended() {
    return the_console && the_console->attended();
}

void Machine::show_progress(std::uint32_t elapsed, std::uint32_t total) {
    if (the_console) the_console->progress(elapsed, total);
}

} // namespace platform
