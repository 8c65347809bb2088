// Phrase expansion into the note buffer.
#include "builder/phrase.h"

#include "builder/parser.h"
#include "builder/records.h"
#include "platform/platform.h"

using platform::out_printf;

std::uint8_t notes[NOTES_SIZE];
std::int16_t note_p = 0;

namespace {

constexpr std::uint8_t scale[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr std::int16_t accidental[4] = {0, 1, -1, 0};

constexpr std::uint8_t END_MARK = 255;
constexpr std::uint8_t REST_CODE = 85;
constexpr std::uint8_t FIRST_JUNK = 87;
constexpr std::uint8_t FILLER = 127;

std::uint8_t pitch_of(std::uint8_t code, std::int16_t transposition) {
    if (code == REST_CODE) return REST;
    int step = code / 4;
    int octave = step / 7;
    int degree = step % 7;
    int p = transposition + 12 * octave + scale[degree] + accidental[code & 3] - 12;
    return static_cast<std::uint8_t>(p & 0xFF);
}

} // namespace

void vphrase(std::int16_t debugging, std::int16_t transposition, std::int16_t phrase) {
    if (debugging) out_printf("vphrase(%d, %d):\n", transposition, phrase);
    if (phrase < 0 || phrase > 9 || phrases[phrase] == 0 || parsed_music == nullptr) {
        if (debugging) out_printf(". . . which is undefined.\n");
        return;
    }
    const std::uint8_t* buf = parsed_music;
    int length = parsed_len;
    int body = phrases[phrase];
    int pos = body;
    // The parser found the end mark inside the data; the bound is kept all the same.
    while (pos + 1 < length && buf[pos] != END_MARK) {
        std::uint8_t code = buf[pos];
        std::uint8_t dur = buf[pos + 1];
        pos += 2;
        if (code < FIRST_JUNK) {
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
        } else if (code != FILLER && debugging) {
            out_printf("Junk Byte: %d\n", code);
        }
    }
    if (debugging) out_printf("%d notes in phrase %d.\n", pos - body, phrase);
}
