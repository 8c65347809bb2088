// Reading the music files.
#pragma once

#include <cstdint>

namespace platform {

// Where the files come from: nothing opens until one is installed.
class Files {
  public:
    virtual ~Files() = default;
    // Opens a file of the current directory for reading as raw bytes; -1 when it can't.
    virtual int open(const char* name) = 0;
    // Reads up to n bytes; the count read, or -1 on a read error.
    virtual int read(int handle, std::uint8_t* buf, int n) = 0;
    virtual void close(int handle) = 0;
};

} // namespace platform
