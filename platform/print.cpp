/*
 * Formats text into out_buf_ and hands it to the console in blocks. Formatted output and single
 * characters both end in out_raw(), which flushes only when the buffer is full, so shorter text
 * waits for an explicit out_flush().
 */
#include "platform/machine.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace platform {

void Machine::out_raw(char c) {
    // Flushing before the store keeps the index below inside out_buf_.
    if (out_len_ == sizeof out_buf_) out_flush();
    ++out_total_;
    out_buf_[out_len_++] = c;
}

void Machine::out_padded(const char* s, std::size_t n, int width, bool left) {
    // The width is a minimum: "A.MUS" at width 20 gets 15 spaces, while longer text goes out
    // uncut.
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

void Machine::out_printf(const char* fmt, ...) {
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
            // A char passed through the variable arguments arrives promoted to int, so it must be
            // fetched as one.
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
            // A format that ends inside a conversion: stepping back lets the loop's ++f land on
            // the terminator instead of past it.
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

void Machine::out_char(int c) {
    out_raw(static_cast<char>(c));
}

void Machine::out_flush() {
    if (out_len_ && the_console) the_console->write(out_buf_, out_len_);
    // Reset even without a console; the text is then dropped, but out_raw() has room again.
    out_len_ = 0;
}

} // namespace platform
