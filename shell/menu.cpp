// Start-up's menu: the framed list of pieces and the keys that choose one.
#include "platform/frame.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace core {

namespace {

using platform::FRAME_BOTTOM_LEFT;
using platform::FRAME_BOTTOM_RIGHT;
using platform::FRAME_HORIZONTAL;
using platform::FRAME_LEFT_TEE;
using platform::FRAME_RIGHT_TEE;
using platform::FRAME_TOP_LEFT;
using platform::FRAME_TOP_RIGHT;
using platform::FRAME_VERTICAL;

} // namespace

// Finds the music files, shows them in a framed two-column box and answers keys until ESC. The
// search runs once, so the letters keep their meaning for the whole run, and the names point into
// name_pool, which must stay unchanged until menu returns. A letter goes to play_file and the box
// is drawn again afterwards; '*' and refused keys only add a line below it.
void Shell::edge(int left, int right) {
    out_char('\t');
    out_char(left);
    // 49 is also the inner width of a row of names: 4 + 20 + 4 + 20 + 1.
    for (int i = 0; i < 49; ++i)
        out_char(FRAME_HORIZONTAL);
    out_char(right);
    out_char('\n');
}

void Shell::draw_box(char** names, int count, int half, int odd) {
    out_printf("\x1b[2J\n");
    edge(FRAME_TOP_LEFT, FRAME_TOP_RIGHT);
    out_printf("\t%c               %s                %c\n", FRAME_VERTICAL, MENU_TITLE,
               FRAME_VERTICAL);
    edge(FRAME_LEFT_TEE, FRAME_RIGHT_TEE);
    // The left column takes half + odd names and the right one the rest. With 5 names half is 2
    // and odd 1, so the rows are a d, b e, and then c alone.
    for (int r = 0; r < half; ++r)
        out_printf("\t%c %c) %-20s %c) %-20s %c\n", FRAME_VERTICAL, 'a' + r, names[r],
                   'a' + r + half + odd, names[r + half + odd], FRAME_VERTICAL);
    if (odd)
        out_printf("\t%c %c) %-20s                         %c\n", FRAME_VERTICAL, 'a' + half,
                   names[half], FRAME_VERTICAL);
    edge(FRAME_LEFT_TEE, FRAME_RIGHT_TEE);
    out_printf("\t%c  Type the letter of the piece you want (a-%c),   %c\n", FRAME_VERTICAL,
               'a' + count - 1, FRAME_VERTICAL);
    out_printf("\t%c  or '*' to toggle debugging, or ESC to quit.    %c\n", FRAME_VERTICAL,
               FRAME_VERTICAL);
    edge(FRAME_BOTTOM_LEFT, FRAME_BOTTOM_RIGHT);
}

void Shell::menu() {
    char* music_names[26];
    // One slot for each letter from a to z.
    int count = find_music_files("????????MUS", music_names, 26, name_pool);
    if (count <= 0) {
        out_printf("There are no music files in the default directory.\n");
        out_flush();
        return;
    }
    int half = count / 2;
    int odd = count % 2;

    draw_box(music_names, count, half, odd);
    for (;;) {
        std::uint8_t key = static_cast<std::uint8_t>(get_key());
        if (key == platform::KEY_ESC) {
            out_printf("Good bye!\n");
            out_flush();
            return;
        }
        if (key == '*') {
            debugging = static_cast<std::uint8_t>(1 - debugging);
            out_printf("%s\n", debugging ? TESTING_ON_LINE : TESTING_OFF_LINE);
            out_flush();
            continue;
        }
        // Keys below 'a' wrap round to large values, so one comparison refuses both sides: 'A'
        // gives 65 - 97, which is 224 in a byte.
        std::uint8_t index = static_cast<std::uint8_t>(key - 97);
        if (index >= count) {
            out_printf("%s\n", REFUSED_KEY_LINE);
            out_flush();
            continue;
        }
        out_printf("\nPlaying %c) %-20s\n", 'a' + index, music_names[index]);
        out_flush();
        const std::uint32_t said = out_count();
        // Cleared for each piece, since only output beyond this amount counts as a warning.
        piece_guidance = 0;
        play_file(music_names[index]);
        // On a terminal the box would wipe a piece's errors and warnings at once.
        const bool warned = out_count() - said > piece_guidance;
        if (debugging || (warned && console_attended())) {
            out_printf("%s", platform::GO_ON_PROMPT);
            out_flush();
            // The key only ends the pause; it is dropped, so a letter typed here chooses no piece.
            get_key();
        }
        draw_box(music_names, count, half, odd);
    }
}

} // namespace core
