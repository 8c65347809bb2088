// Reading the music files.
#pragma once

#include <cstdint>

namespace platform {

// Opens a file of the current directory for reading as raw bytes; -1 when it can't.
int file_open(const char* name);
// Reads up to n bytes; the count read, or -1 on a read error.
int file_read(int handle, std::uint8_t* buf, int n);
void file_close(int handle);

} // namespace platform
