// Start-up's menu: the framed list of pieces and the keys that choose one.
#include "platform/frame.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace core {

std::uint8_t debugging = 0;

namespace {

using platform::FRAME_BOTTOM_LEFT;
using platform::FRAME_BOTTOM_RIGHT;
using platform::FRAME_HORIZONTAL;
using platform::FRAME_LEFT_TEE;
using platform::FRAME_RIGHT_TEE;
using platform::FRAME_TOP_LEFT;
using platform::FRAME_TOP_RIGHT;
using platform::FRAME_VERTICAL;

char name_pool[500];

void edge(int left, int right) {
    platform::out_char('\t');
    platform::out_char(left);
    for (int i = 0; i < 49; ++i)
        platform::out_char(FRAME_HORIZONTAL);
    platform::out_char(right);
    platform::out_char('\n');
}

void draw_box(char** names, int count, int half, int odd) {
    platform::out_printf("\x1b[2J\n");
    edge(FRAME_TOP_LEFT, FRAME_TOP_RIGHT);
    platform::out_printf("\t%c               %s                %c\n", FRAME_VERTICAL, MENU_TITLE,
                         FRAME_VERTICAL);
    edge(FRAME_LEFT_TEE, FRAME_RIGHT_TEE);
    for (int r = 0; r < half; ++r)
        platform::out_printf("\t%c %c) %-20s %c) %-20s %c\n", FRAME_VERTICAL, 'a' + r, names[r],
                             'a' + r + half + odd, names[r + half + odd], FRAME_VERTICAL);
    if (odd)
        platform::out_printf("\t%c %c) %-20s                         %c\n", FRAME_VERTICAL,
                             'a' + half, names[half], FRAME_VERTICAL);
    edge(FRAME_LEFT_TEE, FRAME_RIGHT_TEE);
    platform::out_printf("\t%c  Type the letter of the piece you want (a-%c),   %c\n",
                         FRAME_VERTICAL, 'a' + count - 1, FRAME_VERTICAL);
    platform::out_printf("\t%c  or '*' to toggle debugging, or ESC to quit.    %c\n",
                         FRAME_VERTICAL, FRAME_VERTICAL);
    edge(FRAME_BOTTOM_LEFT, FRAME_BOTTOM_RIGHT);
}

} // namespace

void menu() {
    char* music_names[26];
    int count = find_music_files("????????MUS", music_names, 26, name_pool);
    if (count <= 0) {
        platform::out_printf("There are no music files in the default directory.\n");
        platform::out_flush();
        return;
    }
    int half = count / 2;
    int odd = count % 2;

    draw_box(music_names, count, half, odd);
    for (;;) {
        std::uint8_t key = static_cast<std::uint8_t>(platform::get_key());
        if (key == platform::KEY_ESC) {
            platform::out_printf("Good bye!\n");
            platform::out_flush();
            return;
        }
        if (key == '*') {
            debugging = static_cast<std::uint8_t>(1 - debugging);
            platform::out_printf("%s\n", debugging ? TESTING_ON_LINE : TESTING_OFF_LINE);
            platform::out_flush();
            continue;
        }
        std::uint8_t index = static_cast<std::uint8_t>(key - 97);
        if (index >= count) {
            platform::out_printf("%s\n", REFUSED_KEY_LINE);
            platform::out_flush();
            continue;
        }
        platform::out_printf("\nPlaying %c) %-20s\n", 'a' + index, music_names[index]);
        platform::out_flush();
        const std::uint32_t said = platform::out_count();
        piece_guidance = 0;
        play_file(music_names[index]);
        // On a terminal the box would wipe a piece's errors and warnings at once.
        const bool warned = platform::out_count() - said > piece_guidance;
        if (debugging || (warned && platform::console_attended())) {
            platform::out_printf("%s", platform::GO_ON_PROMPT);
            platform::out_flush();
            platform::get_key();
        }
        draw_box(music_names, count, half, odd);
    }
}

} // namespace core
