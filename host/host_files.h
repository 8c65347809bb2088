// The music files as the loader reads them: the files of the current directory.
#pragma once

#include "platform/platform.h"

#include <string>

namespace host {

// Opens only a regular file, without waiting on a FIFO or a device put in its place, and
// reads whole through every interruption.
class HostFiles : public platform::Files {
  public:
    int open(const char* name) override;
    int read(int handle, std::uint8_t* buf, int n) override;
    void close(int handle) override;
};

// The last part of a path: NAME of DIR/NAME (all of it when there is no slash).
std::string base_name(const std::string& path);

} // namespace host
