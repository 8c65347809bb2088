// The music file parser: walks the records, checks their framing and notes where each
// phrase and each voice arrangement begins.
#include "builder/builder.h"

#include "builder/music_format.h"
#include "builder/records.h"
#include "platform/platform.h"

namespace core {

void Builder::list_tables() {
    out_printf("Misc record: %d\n", misc_p);
    for (int v = 0; v < VOICES; ++v) {
        if (voices[v] == 0)
            out_printf("voice %d undefined\n", v);
        else
            out_printf("voice %d: %d\n", v, voices[v]);
    }
    for (int n = 0; n < PHRASES; ++n) {
        if (phrases[n] == 0)
            out_printf("phrase %d undefined\n", n);
        else
            out_printf("phrase %d: %d\n", n, phrases[n]);
    }
    out_flush();
}

// The file's bytes up to its end byte, ten to a line, until a key is pressed.
void Builder::dump_raw_bytes(const std::uint8_t* buf, int length) {
    // Flushed at once: the program waits for the answer.
    out_printf("Type SPACE BAR to see raw bytes, anything else to skip\n");
    out_flush();
    if (get_key() != ' ') return;
    out_printf("Type any key to stop this\n");
    int limit = end_p == END_P_NONE ? length : end_p;
    for (int k = 0; k < limit; ++k) {
        if (key_waiting()) {
            get_key();
            break;
        }
        if (k % 10 == 0) out_printf("[%4d - %4d] ", k, k + 9);
        out_printf("%4d", buf[k]);
        if (k % 10 == 9) out_char('\n');
    }
    out_char('\n');
    out_flush();
}

std::int16_t Builder::parse_music(const std::uint8_t* buffer, std::int16_t length,
                                  std::int16_t debugging) {
    if (length < 0) length = 0;
    parsed_music = buffer;
    parsed_len = length;

    if (debugging) out_printf("Parsing music file.\n");
    for (auto& p : phrases)
        p = 0;
    for (auto& v : voices)
        v = 0;
    // Reset too, so that neither the listing nor the dump shows a position of an
    // earlier file.
    misc_p = 0;
    end_p = END_P_NONE;

    RecordWalk walk(buffer, length);
    Record r;
    while (walk.next(r)) {
        // A record is named, and its place noted, before its body is judged.
        switch (r.kind) {
        case RecordKind::end_byte:
            if (debugging) out_printf("End at %d\n", r.start);
            end_p = static_cast<std::int16_t>(r.start);
            break;
        case RecordKind::phrase:
            if (debugging) out_printf("Phrase %d\n", r.number);
            phrases[r.number] = static_cast<std::uint16_t>(r.body);
            break;
        case RecordKind::voice:
            if (debugging) out_printf("Arrange Voice %d\n", r.number);
            voices[r.number] = static_cast<std::uint16_t>(r.body);
            break;
        case RecordKind::misc:
            if (debugging) out_printf("Miscellaneous Information Record\n");
            misc_p = static_cast<std::uint16_t>(r.body);
            break;
        case RecordKind::none:
            break;
        }
        if (r.refusal != Refusal::none) {
            out_printf(refusal_format(r.refusal), r.value);
            return -1;
        }
    }

    if (debugging) {
        list_tables();
        dump_raw_bytes(buffer, length);
    }
    return arrange_voices(debugging);
}

} // namespace core
