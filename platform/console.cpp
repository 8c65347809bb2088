/*
 * Passes key, attendance and progress calls to the one installed console, which is not owned here;
 * without one, keys read as ESC, the yes-or-no calls give false and progress is dropped.
 */
#include "platform/console.h"

namespace platform {

namespace {

Console* the_console = nullptr;

} // namespace

void set_console(Console* c) {
    the_console = c;
}
Console* console() {
    return the_console;
}

int get_key() {
    return the_console ? the_console->read_key() & 0x7F : KEY_ESC;
}
bool key_waiting() {
    return the_console && the_console->key_waiting();
}

bool console_attended() {
    return the_console && the_console->attended();
}

void show_progress(std::uint32_t elapsed, std::uint32_t total) {
    if (the_console) the_console->progress(elapsed, total);
}

} // namespace platform
