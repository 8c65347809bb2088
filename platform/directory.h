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

void set_directory(Directory* d);

// The three DOS-style calls: set the transfer area, search for the first and the next
// entry matching the file control block's pattern ('?' matches any character, letters
// without regard to case). 0 = found and written to the transfer area, 255 = none.
void set_dta(std::uint8_t* dta);
std::uint8_t search_first(const std::uint8_t* fcb);
std::uint8_t search_next(const std::uint8_t* fcb);

} // namespace platform
