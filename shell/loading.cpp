// Loading a piece: the whole file into the music buffer, its size checked, then parsed
// and built into the score table, which can be listed before it plays.
#include "builder/builder.h"
#include "builder/score.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace core {

void Shell::play_file(const char* name) {
    int handle = file_open(name);
    if (handle < 0) {
        out_printf(OPEN_FAILED, name);
        out_flush();
        return;
    }
    if (debugging) {
        out_printf("I'm playing %s\n", name);
        out_flush();
    }
    music_len = static_cast<std::int16_t>(file_read(handle, music_buf, sizeof music_buf));
    file_close(handle);
    if (music_len < 0) {
        out_printf("%s", READ_FAILED);
        out_flush();
        return;
    }
    if (music_len == MUSIC_BUF_SIZE) {
        out_printf("%s\n", TOO_LARGE_MESSAGE);
        out_flush();
        return;
    }
    if (debugging) out_printf("There are %d bytes in the file\n", music_len);

    if (parse_music(music_buf, music_len, debugging) != 0) {
        out_flush();
        return;
    }
    if (debugging) {
        out_printf("Type space to see the score table:\n");
        out_flush();
        if (get_key() == ' ') show_score();
    }
    playback_control();
}

} // namespace core
