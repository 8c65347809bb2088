// The music files as the loader reads them: the files of the current directory.
#pragma once

#include "platform/platform.h"

namespace host {

// Opens only a regular file, without waiting on a FIFO or a device put in its place, and
// reads whole through every interruption.
class HostFiles : public platform::Files {
  public:
    int open(const char* name) override;
    int read(int handle, std::uint8_t* buf, int n) override;
    void close(int handle) override;
};

} // namespace host
