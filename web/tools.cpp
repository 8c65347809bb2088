// The page's second module, loaded when first needed: mus-dis and mus-asm for the editor
// and the .mtx download, mus-midi's export for the .mid one. Each works on a music file's
// bytes, so that it needs no piece of the first module's.
#include "tools/midi/midi_export.h"
#include "tools/text/music_text.h"
#include "web/web_out.h"

#include <cstdint>
#include <span>
#include <string>

extern "C" {

// The text form of a music file; 1 when the player takes the file, 0 when the text ends
// with the parser's reason.
int qv_web_disassemble(const std::uint8_t* bytes, std::size_t size) {
    const musictext::Disassembly d = musictext::disassemble(std::span(bytes, size));
    web::out() = d.text;
    return d.accepted ? 1 : 0;
}

// The music file of a text (1), or its errors (0), a "LINE:COLUMN: message" line each.
int qv_web_assemble(const char* text, std::size_t length) {
    const musictext::Assembly a = musictext::assemble(std::string_view(text, length));
    if (a.errors.empty()) {
        web::put(a.bytes);
        return 1;
    }
    std::string& out = web::out();
    out.clear();
    for (const musictext::Message& e : a.errors)
        out += std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.text + "\n";
    return 0;
}

// mus-midi's Standard MIDI File of a piece (1), or the builder's messages (0).
int qv_web_midi(const std::uint8_t* bytes, std::size_t size) {
    const midi::Export e = midi::export_midi(std::vector<std::uint8_t>(bytes, bytes + size));
    if (e.ok) {
        web::put(e.file);
        return 1;
    }
    web::out() = e.messages;
    return 0;
}

} // extern "C"
