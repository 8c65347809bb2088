// The music tools for the page, in the library's WebAssembly: mus-roll's picture, mus-dis
// and mus-asm for the editor, mus-midi's export, and the word for a file that is no music
// file. Each call leaves its text or bytes in one buffer that qv_web_out shows until the
// next call; the page's worker is single-threaded.
#include "tools/midi/midi_export.h"
#include "tools/roll/roll_svg.h"
#include "tools/text/music_text.h"

#include <cstdint>
#include <span>
#include <string>

namespace {

std::string out;

void put(const std::vector<std::uint8_t>& bytes) {
    out.assign(bytes.begin(), bytes.end());
}

} // namespace

extern "C" {

const char* qv_web_out() {
    return out.data();
}
std::size_t qv_web_out_size() {
    return out.size();
}

std::size_t qv_web_roll(const qv_piece* piece, const char* title) {
    roll::Options options;
    options.title = title;
    out = roll::svg(piece, options);
    return out.size();
}

// The text form of a music file; 1 when the player takes the file, 0 when the text ends
// with the parser's reason.
int qv_web_disassemble(const std::uint8_t* bytes, std::size_t size) {
    const musictext::Disassembly d = musictext::disassemble(std::span(bytes, size));
    out = d.text;
    return d.accepted ? 1 : 0;
}

// The music file of a text (1), or its errors (0), a "LINE:COLUMN: message" line each.
int qv_web_assemble(const char* text, std::size_t length) {
    const musictext::Assembly a = musictext::assemble(std::string_view(text, length));
    if (a.errors.empty()) {
        put(a.bytes);
        return 1;
    }
    out.clear();
    for (const musictext::Message& e : a.errors)
        out += std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.text + "\n";
    return 0;
}

// mus-midi's Standard MIDI File of a piece (1), or the builder's messages (0).
int qv_web_midi(const std::uint8_t* bytes, std::size_t size) {
    const midi::Export e = midi::export_midi(std::vector<std::uint8_t>(bytes, bytes + size));
    if (e.ok) {
        put(e.file);
        return 1;
    }
    out = e.messages;
    return 0;
}

// What to do with a file that is not a music file but the input of a tool that makes
// one (the text form, a MIDI file), in one line; empty for any other file.
std::size_t qv_web_advice(const std::uint8_t* bytes, std::size_t size, const char* name) {
    const std::string_view head(reinterpret_cast<const char*>(bytes), size);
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
