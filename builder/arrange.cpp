// The voice arrangement interpreter.
#include "builder/builder.h"

#include "builder/music_format.h"
#include "builder/phrase.h"
#include "builder/records.h"
#include "builder/work.h"
#include "platform/platform.h"

namespace core {

bool Builder::take_build_step() {
    if (build_steps >= MAX_BUILD_STEPS) return false;
    ++build_steps;
    return true;
}

// Number of the pair that holds the voice's end mark. An absent record acts as one that
// holds only its end mark; data that ends first (the parser refuses such files) ends
// the record there.
int Builder::end_pair(int body) {
    if (body == 0 || parsed_music == nullptr) return 1;
    PairWalk pairs(parsed_music, parsed_len, body);
    int k = 1;
    for (std::uint8_t command, operand; pairs.next(command, operand);)
        ++k;
    return k;
}

void Builder::run_voice(int v, std::int16_t debugging) {
    int body = voices[v];
    int last_pair = end_pair(body);
    std::uint8_t pair_no = 1; // 8 bits: after pair 255 comes pair 0, outside the record
    std::int16_t loop_count = 0;
    std::int16_t transposition = 0;

    if (debugging) out_printf("     Parsing voice %d\n", v);
    for (std::int32_t executed = 0;; ++executed) {
        // The voice's own cap, or the whole build's: either way the voice ends here.
        if (executed == MAX_VOICE_COMMANDS || !take_build_step()) {
            out_printf("Too many commands in voice %d...\n", v);
            return;
        }
        if (debugging) out_printf("[%2d] ", pair_no);
        // The end mark, or a pair outside the record (pair 0, reached by a jump or by
        // running past pair 255, or a jump behind the end mark): the voice ends.
        if (pair_no < 1 || pair_no >= last_pair) {
            if (debugging) out_printf("End of Voice\n");
            return;
        }
        int pos = body + 2 * (pair_no - 1);
        std::uint8_t command = parsed_music[pos];
        std::uint8_t operand = parsed_music[pos + 1];
        ++pair_no;

        switch (command) {
        case NULL_COMMAND:
            if (debugging) out_printf("Null\n");
            break;
        case GO_TO:
            if (loop_count >= 1) {
                --loop_count;
                if (debugging) out_printf("(%d)Go to %d\n", loop_count, operand);
                pair_no = operand;
            } else if (debugging) {
                out_printf("Don't go to %d\n", operand);
            }
            break;
        case PLAY_PHRASE:
            if (debugging) out_printf("Play phrase %d\n", operand);
            vphrase(debugging, transposition, operand);
            break;
        case TRANSPOSE: {
            const int step = transpose_step(operand);
            transposition = static_cast<std::int16_t>(transposition + step);
            if (debugging) out_printf("Transpose %d to %d\n", step, transposition);
            break;
        }
        case VOLUME:
            out_printf("Unimplemented feature: volume\n");
            if (debugging) out_printf("Volume %d\n", operand);
            break;
        case DISPLAY_VOICE:
            if (debugging) out_printf("Display voice %d\n", operand);
            break;
        case COUNT:
            loop_count = operand;
            if (debugging) out_printf("Count %d\n", operand);
            break;
        default:
            out_printf("Error: wierd command byte: %d\n", command);
            break;
        }
    }
}

std::int16_t Builder::arrange_voices(std::int16_t debugging) {
    note_p = 0;
    build_steps = 0;
    voice_start[0] = 0;
    for (int v = 0; v < VOICES; ++v) {
        run_voice(v, debugging);
        voice_last[v] = static_cast<std::int16_t>(note_p - 1);
        if (v + 1 < VOICES) voice_start[v + 1] = note_p;
    }
    if (debugging)
        for (int v = 0; v < VOICES; ++v)
            out_printf("Voice [%d] %4d bytes\n", v, voice_last[v] - voice_start[v] + 1);
    merge_voices(voice_start, voice_last);
    return 0;
}

} // namespace core
