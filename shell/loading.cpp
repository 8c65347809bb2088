// Loading a piece: the whole file into the music buffer, its size checked, then parsed
// and built into the score table, which can be listed before it plays.
#include "builder/parser.h"
#include "builder/score.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace core {

std::uint8_t music_buf[MUSIC_BUF_SIZE];
std::int16_t music_len = 0;

void play_file(const char* name) {
    int handle = platform::file_open(name);
    if (handle < 0) {
        platform::out_printf(OPEN_FAILED, name);
        platform::out_flush();
        return;
    }
    if (debugging) {
        platform::out_printf("I'm playing %s\n", name);
        platform::out_flush();
    }
    music_len = static_cast<std::int16_t>(platform::file_read(handle, music_buf, sizeof music_buf));
    platform::file_close(handle);
    if (music_len < 0) {
        platform::out_printf("%s", READ_FAILED);
        platform::out_flush();
        return;
    }
    if (music_len == MUSIC_BUF_SIZE) {
        platform::out_printf("%s\n", TOO_LARGE_MESSAGE);
        platform::out_flush();
        return;
    }
    if (debugging) platform::out_printf("There are %d bytes in the file\n", music_len);

    if (parse_music(music_buf, music_len, debugging) != 0) {
        platform::out_flush();
        return;
    }
    if (debugging) {
        platform::out_printf("Type space to see the score table:\n");
        platform::out_flush();
        if (platform::get_key() == ' ') show_score();
    }
    playback_control();
}

} // namespace core
