#include "platform/quote.h"

#include "platform/console.h"

#include <cstdio>

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at s (1 to 4), 0 when it is not one. Overlong forms,
// surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_length(std::string_view s, std::size_t at, unsigned& cp) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    unsigned c = b(0);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    cp = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    static constexpr unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The marks that reorder the text around them (the bidirectional embeddings, overrides,
// isolates and the implicit marks): shown raw, "SUM\u202E.evil.MUS" reads as another name.
bool reorders(unsigned cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

void hex(std::string& out, unsigned char c) {
    char t[5];
    std::snprintf(t, sizeof t, "\\x%02X", c);
    out += t;
}

// Appends v's escaped form to out, up to max bytes of v; how far it got.
std::size_t escape_into(std::string& out, std::string_view v, std::size_t max) {
    std::size_t i = 0;
    while (i < v.size() && i < max) {
        auto c = static_cast<unsigned char>(v[i]);
        if (c >= 0x80) {
            unsigned cp = 0;
            std::size_t n = utf8_length(v, i, cp);
            if (n == 0 || cp < 0xA0 || reorders(cp)) { // not UTF-8, a C1 control, a bidi mark
                for (std::size_t k = 0; k < (n ? n : 1); ++k)
                    hex(out, static_cast<unsigned char>(v[i + k]));
                i += n ? n : 1;
            } else {
                out.append(v.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case KEY_ESC:
            out += "\\e";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                hex(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return i;
}

} // namespace

std::string quote_for_message(std::string_view v) {
    std::string out = "\"";
    std::size_t i = escape_into(out, v, QUOTE_MAX);
    out += '"';
    if (i < v.size()) out += "...";
    return out;
}

std::string escape_for_message(std::string_view v) {
    std::string out;
    escape_into(out, v, v.size());
    return out;
}

} // namespace platform
