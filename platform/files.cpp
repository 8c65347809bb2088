/*
 * Passes file calls to the_files; without it, opening and reading give -1 and closing does
 * nothing.
 */
#include "platform/machine.h"

namespace platform {

int Machine::file_open(const char* name) {
    return the_files ? the_files->open(name) : -1;
}
int Machine::file_read(int handle, std::uint8_t* buf, int n) {
    return the_files ? the_files->read(handle, buf, n) : -1;
}
void Machine::file_close(int handle) {
    if (the_files) the_files->close(handle);
}

} // namespace platform
