/*
 * Gathers the program's output in one buffer and hands it to the installed console when a further
 * byte finds it full or when out_flush() is called. Formatted text and single characters alike go
 * through out_raw(), which keeps the buffer's fill and the running count in step.
 */
#include "platform/print.h"

#include "platform/console.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Standard output's buffer; it goes out when full and on every flush.
char out_buf[4096];
std::size_t out_len = 0;
std::uint32_t out_total = 0;

void out_raw(char c) {
    // Flushing comes before storing: byte 4097 sends the first 4096 out. out_flush() empties the
    // buffer even without a console, so there is room for the store.
    if (out_len == sizeof out_buf) out_flush();
    ++out_total;
    out_buf[out_len++] = c;
}

void out_padded(const char* s, std::size_t n, int width, bool left) {
    // The width is a minimum: 170 in width 4 gets one space, and longer text is not cut.
    int pad = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
    if (!left)
        for (int i = 0; i < pad; ++i)
            out_raw(' ');
    for (std::size_t i = 0; i < n; ++i)
        out_raw(s[i]);
    if (left)
        for (int i = 0; i < pad; ++i)
            out_raw(' ');
}

} // namespace

void out_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    for (const char* f = fmt; *f; ++f) {
        if (*f != '%') {
            out_raw(*f);
            continue;
        }
        ++f;
        bool left = false;
        if (*f == '-') {
            left = true;
            ++f;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        // A 32-bit int needs at most 12 bytes here: the 11 characters of -2147483648 and the
        // terminator.
        char num[16];
        switch (*f) {
        case 'd': {
            int n = std::snprintf(num, sizeof num, "%d", va_arg(ap, int));
            out_padded(num, static_cast<std::size_t>(n), width, left);
            break;
        }
        case 'x': {
            int n = std::snprintf(num, sizeof num, "%X", va_arg(ap, unsigned));
            out_padded(num, static_cast<std::size_t>(n), width, left);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            out_padded(&c, 1, width, left);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            out_padded(s, std::strlen(s), width, left);
            break;
        }
        case '%':
            out_raw('%');
            break;
        case '\0':
            // The format ended right after a '%': stepping back lets the loop's ++f land on the
            // terminator instead of passing it.
            --f;
            break;
        default:
            out_raw('%');
            out_raw(*f);
            break;
        }
    }
    va_end(ap);
}

std::uint32_t out_count() {
    return out_total;
}

void out_char(int c) {
    out_raw(static_cast<char>(c));
}

void out_flush() {
    // Without a console the bytes are discarded, though out_total has already counted them.
    if (out_len && console()) console()->write(out_buf, out_len);
    out_len = 0;
}

} // namespace platform
