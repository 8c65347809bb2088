// The catalogue of music files: a directory search for the pattern, names converted to
// NAME.EXT in a pool, sorted in byte order.
#include "platform/platform.h"
#include "shell/shell.h"

#include <cstring>

namespace core {

void fcb_to_name(const std::uint8_t* entry, char* out) {
    int n = 0;
    for (int i = 1; i <= 8 && entry[i] != ' '; ++i)
        out[n++] = static_cast<char>(entry[i]);
    out[n++] = '.';
    for (int i = 9; i <= 11 && entry[i] != ' '; ++i)
        out[n++] = static_cast<char>(entry[i]);
    out[n] = '\0';
}

namespace {

// Byte order of the whole text; the closing NUL is lower than any character.
bool name_greater(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return *x > *y;
}

} // namespace

void sort_names(char** table, int count) {
    if (count <= 1) return;
    for (int pass = 0; pass < count - 1; ++pass)
        for (int j = 0; j <= count - 2; ++j)
            if (name_greater(table[j], table[j + 1])) {
                char* t = table[j];
                table[j] = table[j + 1];
                table[j + 1] = t;
            }
}

int Shell::find_music_files(const char* pattern, char** table, int capacity, char* pool) {
    search_fcb[0] = 0;
    std::memcpy(search_fcb + 1, pattern, 11);
    std::memset(search_fcb + 12, 0, sizeof search_fcb - 12);

    set_dta(search_dta);
    if (search_first(search_fcb) != 0) return 0;
    table[0] = pool;
    fcb_to_name(search_dta, pool);
    int used = static_cast<int>(std::strlen(pool)) + 1;

    int i = 1;
    while (i < capacity) {
        set_dta(search_dta);
        if (search_next(search_fcb) != 0) break;
        table[i] = pool + used;
        fcb_to_name(search_dta, pool + used);
        used += static_cast<int>(std::strlen(pool + used)) + 1;
        ++i;
    }
    sort_names(table, i);
    return i;
}

} // namespace core
