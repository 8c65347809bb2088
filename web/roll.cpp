// The piano roll for the page: mus-roll's own picture of a piece, on one page.
#include "tools/roll/roll_svg.h"

#include <cstring>

extern "C" size_t qv_web_roll(const qv_piece* piece, const char* title, char* text,
                              size_t text_size) {
    roll::Options options;
    options.title = title;
    const std::string svg = roll::svg(piece, options);
    if (text && text_size > 0) {
        const size_t n = svg.size() < text_size - 1 ? svg.size() : text_size - 1;
        std::memcpy(text, svg.data(), n);
        text[n] = '\0';
    }
    return svg.size();
}
