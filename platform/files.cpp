/*
 * Passes each call to the installed Files object, which is not owned here; without one, opening
 * and reading return -1 and closing does nothing.
 */
#include "platform/files.h"

namespace platform {

namespace {

Files* the_files = nullptr;

} // namespace

void set_files(Files* f) {
    the_files = f;
}
Files* files() {
    return the_files;
}

int file_open(const char* name) {
    return the_files ? the_files->open(name) : -1;
}
int file_read(int handle, std::uint8_t* buf, int n) {
    return the_files ? the_files->read(handle, buf, n) : -1;
}
void file_close(int handle) {
    if (the_files) the_files->close(handle);
}

} // namespace platform
