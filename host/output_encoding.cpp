/*
 * Copies program bytes to out, widening line feeds and, for UTF-8, the frame codes listed in
 * FRAME_CHARS; other bytes pass unchanged.
 */
#include "host/output_encoding.h"

#include "platform/frame.h"

namespace host {

std::size_t encode_output(const char* in, std::size_t n, bool utf8, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        unsigned cp = 0;
        if (utf8)
            for (const platform::FrameChar& f : platform::FRAME_CHARS)
                if (f.code == c) cp = f.unicode;
        if (cp) {
            // Three-byte UTF-8, right for code points from 0x800 to 0xFFFF: 0x2554 becomes E2 95
            // 94.
            out[o++] = static_cast<char>(0xE0 | (cp >> 12));
            out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (c == '\n') {
            out[o++] = '\r';
            out[o++] = '\n';
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    return o;
}

} // namespace host
