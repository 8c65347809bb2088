// Phrase expansion into the note buffer.
#include "builder/phrase.h"

#include "builder/builder.h"
#include "builder/music_format.h"
#include "builder/records.h"
#include "builder/work.h"
#include "platform/platform.h"

namespace core {

namespace {

std::uint8_t pitch_of(std::uint8_t code, std::int16_t transposition) {
    if (code == REST_CODE) return REST;
    return static_cast<std::uint8_t>((transposition + note_pitch(code)) & 0xFF);
}

} // namespace

void Builder::vphrase(std::int16_t debugging, std::int16_t transposition, std::int16_t phrase) {
    if (debugging) out_printf("vphrase(%d, %d):\n", transposition, phrase);
    if (phrase < 0 || phrase >= PHRASES || phrases[phrase] == 0 || parsed_music == nullptr) {
        if (debugging) out_printf(". . . which is undefined.\n");
        return;
    }
    const int body = phrases[phrase];
    // The parser found the end mark inside the data; the walk keeps to the data all the same.
    PairWalk pairs(parsed_music, parsed_len, body);
    std::uint8_t code, dur;
    while (pairs.next(code, dur)) {
        // The build's work is used up: the arrangement reports it at its next command.
        if (!take_build_step()) return;
        if (code < FIRST_JUNK_CODE) {
            // Once the buffer is full nothing more is stored; the warning was given when
            // it filled.
            if (note_p >= NOTES_SIZE) return;
            notes[note_p] = pitch_of(code, transposition);
            notes[note_p + 1] = dur;
            note_p = static_cast<std::int16_t>(note_p + 2);
            if (note_p >= NOTES_SIZE) {
                out_printf("Too many notes...\n");
                return;
            }
        } else if (code != FILLER_CODE && debugging) {
            out_printf("Junk Byte: %d\n", code);
        }
    }
    if (debugging) out_printf("%d notes in phrase %d.\n", pairs.pos() - body, phrase);
}

} // namespace core
