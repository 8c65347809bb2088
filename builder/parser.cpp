// The music file parser: walks the records, checks their framing and notes where each
// phrase and each voice arrangement begins.
#include "builder/parser.h"

#include "builder/arrange.h"
#include "builder/records.h"
#include "platform/platform.h"

using platform::out_printf;

std::uint16_t phrases[10];
std::uint16_t voices[4];
std::uint16_t misc_p = 0;
std::int16_t end_p = END_P_NONE;
const std::uint8_t* parsed_music = nullptr;
std::int16_t parsed_len = 0;

namespace {

constexpr std::uint8_t RECORD_MARK = 0xAA;
constexpr std::uint8_t END_MARK = 0xFF;

// Position of the end mark of the pair list that starts at `body`, or -1 when the data
// ends first. Only the first byte of each pair is looked at.
int find_end_mark(const std::uint8_t* buf, int length, int body) {
    for (int j = body; j < length; j += 2)
        if (buf[j] == END_MARK) return j;
    return -1;
}

void list_tables() {
    out_printf("Misc record: %d\n", misc_p);
    for (int v = 0; v < 4; ++v) {
        if (voices[v] == 0)
            out_printf("voice %d undefined\n", v);
        else
            out_printf("voice %d: %d\n", v, voices[v]);
    }
    for (int n = 0; n < 10; ++n) {
        if (phrases[n] == 0)
            out_printf("phrase %d undefined\n", n);
        else
            out_printf("phrase %d: %d\n", n, phrases[n]);
    }
    platform::out_flush();
}

// The file's bytes up to its end byte, ten to a line, until a key is pressed.
void dump_raw_bytes(const std::uint8_t* buf, int length) {
    // Flushed at once: the program waits for the answer.
    out_printf("Type SPACE BAR to see raw bytes, anything else to skip\n");
    platform::out_flush();
    if (platform::get_key() != ' ') return;
    out_printf("Type any key to stop this\n");
    int limit = end_p == END_P_NONE ? length : end_p;
    for (int k = 0; k < limit; ++k) {
        if (platform::key_waiting()) {
            platform::get_key();
            break;
        }
        if (k % 10 == 0) out_printf("[%4d - %4d] ", k, k + 9);
        out_printf("%4d", buf[k]);
        if (k % 10 == 9) platform::out_char('\n');
    }
    platform::out_char('\n');
    platform::out_flush();
}

} // namespace

std::int16_t parse_music(const std::uint8_t* buffer, std::int16_t length, std::int16_t debugging) {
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

    int i = 0;
    while (i < length) {
        std::uint8_t b = buffer[i];
        if (b == END_MARK) {
            if (debugging) out_printf("End at %d\n", i);
            end_p = static_cast<std::int16_t>(i);
            break;
        }
        if (b != RECORD_MARK) {
            out_printf("Bad end-of-file %d\n", b);
            return -1;
        }
        if (i + 1 >= length) {
            // A record mark with no room left for its type byte.
            out_printf("No end of record\n");
            return -1;
        }
        int q = buffer[i + 1] / 2;
        if (q <= 9) {
            if (debugging) out_printf("Phrase %d\n", q);
            phrases[q] = static_cast<std::uint16_t>(i + 2);
            int j = find_end_mark(buffer, length, i + 2);
            if (j < 0) {
                out_printf("No end of record\n");
                return -1;
            }
            i = j + 1;
        } else if (q <= 13) {
            int v = q - 10;
            if (debugging) out_printf("Arrange Voice %d\n", v);
            voices[v] = static_cast<std::uint16_t>(i + 2);
            int j = find_end_mark(buffer, length, i + 2);
            if (j < 0) {
                out_printf("No end to Arrange record\n");
                return -1;
            }
            i = j + 1;
        } else if (q == 64) {
            if (debugging) out_printf("Miscellaneous Information Record\n");
            misc_p = static_cast<std::uint16_t>(i + 2);
            // Ending exactly at the end of the data is fine: nothing follows to check.
            if (i + 7 > length || (i + 7 < length && buffer[i + 7] == END_MARK)) {
                out_printf("Misc. record has wrong length.\n");
                return -1;
            }
            i += 7;
        } else {
            out_printf("Wierd record: %d.\n", 2 * q);
            return -1;
        }
    }

    if (debugging) {
        list_tables();
        dump_raw_bytes(buffer, length);
    }
    return arrange_voices(debugging);
}
