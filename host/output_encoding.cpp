#include "host/output_encoding.h"

namespace host {

std::size_t encode_output(const char* in, std::size_t n, bool utf8, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        unsigned cp = 0;
        if (utf8) switch (c) {
            case 201:
                cp = 0x2554;
                break;
            case 187:
                cp = 0x2557;
                break;
            case 200:
                cp = 0x255A;
                break;
            case 188:
                cp = 0x255D;
                break;
            case 205:
                cp = 0x2550;
                break;
            case 186:
                cp = 0x2551;
                break;
            case 204:
                cp = 0x2560;
                break;
            case 185:
                cp = 0x2563;
                break;
            default:
                break;
            }
        if (cp) {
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
