// The names of notes and durations in the music text form, and the parser's messages.
#include "tools/text/music_text.h"

#include "builder/music_format.h"
#include "tools/text/music_text_names.h"

#include <cstdio>

namespace musictext {

// Names note and duration codes, words the parser's refusals and tells text input from music
// files. The verdict comes from stepping a RecordWalk to its first refused record, which
// refusal_text then formats; a walk without one gives an empty string, meaning accepted.
const char* duration_name(int code) {
    return code >= 0 && code < DURATION_CODES ? DURATION_NAMES[code] : nullptr;
}

std::string note_name(int code) {
    if (!is_note_code(code)) return {};
    const int step = note_step(code);
    // Code 28 is step 7 with no accidental: 7 % 7 picks C, and 7 / 7 + 3 gives octave 4.
    return std::string(1, LETTERS[step % SCALE_DEGREES]) + ACCIDENTAL_NAMES[note_accidental(code)] +
           std::to_string(step / SCALE_DEGREES + LOWEST_OCTAVE);
}

std::string refusal_text(const Record& r) {
    char text[64];
    std::snprintf(text, sizeof text, refusal_format(r.refusal), static_cast<int>(r.value));
    std::string s = text;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

} // namespace musictext
