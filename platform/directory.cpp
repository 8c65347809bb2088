/*
 * Searches the directory for names matching a control block's pattern. The position lives in
 * the_directory, not in the control block, so search_first rewinds it and each search_next goes on
 * after the last match.
 */
#include "platform/machine.h"

#include <cstring>

namespace platform {

namespace {

// The pattern of a control block against one entry: '?' matches anything, letters
// compare without regard to case.
bool fcb_matches(const std::uint8_t* fcb, const char* name8, const char* ext3) {
    auto up = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
    for (int i = 0; i < 11; ++i) {
        // Byte 0 is skipped: the name is in bytes 1 to 8, the extension in 9 to 11.
        unsigned char p = fcb[1 + i];
        unsigned char c = static_cast<unsigned char>(i < 8 ? name8[i] : ext3[i - 8]);
        if (p != '?' && up(p) != up(c)) return false;
    }
    return true;
}

} // namespace

std::uint8_t Machine::search_on(const std::uint8_t* fcb) {
    if (!the_directory || !dta_) return 255;
    char name8[8], ext3[3];
    while (the_directory->next(name8, ext3)) {
        if (!fcb_matches(fcb, name8, ext3)) continue;
        // The transfer area needs 12 bytes, and no terminating zero is written.
        dta_[0] = 1; // drive A
        std::memcpy(dta_ + 1, name8, 8);
        std::memcpy(dta_ + 9, ext3, 3);
        return 0;
    }
    return 255;
}

std::uint8_t Machine::search_first(const std::uint8_t* fcb) {
    if (!the_directory) return 255;
    the_directory->rewind();
    return search_on(fcb);
}

std::uint8_t Machine::search_next(const std::uint8_t* fcb) {
    return search_on(fcb);
}

} // namespace platform
