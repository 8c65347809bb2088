// The calls of the page's first module beside the library's own: mus-roll's picture of a
// piece as it plays, and the word for a file that is no music file but a tool's input.
#include "tools/roll/roll_svg.h"
#include "tools/text/music_text.h"
#include "web/web_out.h"

#include <cstdint>
#include <string>

extern "C" {

std::size_t qv_web_roll(const qv_piece* piece, const char* title) {
    roll::Options options;
    options.title = title;
    web::out() = roll::svg(piece, options);
    return web::out().size();
}

// What to do with a file that is not a music file but the input of a tool that makes
// one (the text form, a MIDI file), in one line; empty for any other file.
std::size_t qv_web_advice(const std::uint8_t* bytes, std::size_t size, const char* name) {
    const std::string_view head(reinterpret_cast<const char*>(bytes), size);
    std::string& out = web::out();
    if (head.starts_with("MThd"))
        out = std::string(name) +
              " is a MIDI file; make a music file of it with mus-midi --import first";
    else if (core::looks_like_text_form(head.data(), head.size()))
        out = std::string(name) + core::TEXT_FORM_ADVICE;
    else
        out.clear();
    return out.size();
}

} // extern "C"
