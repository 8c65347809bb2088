// Searching the current directory for music files.
#pragma once

#include <cstdint>

namespace platform {

// Delivers the entries that may match, as blank-padded 8 + 3 name fields.
class Directory {
  public:
    virtual ~Directory() = default;
    virtual void rewind() = 0;
    // Writes the next entry's name field (8 bytes) and extension field (3 bytes);
    // false when there are no more.
    virtual bool next(char name8[8], char ext3[3]) = 0;
};

} // namespace platform
