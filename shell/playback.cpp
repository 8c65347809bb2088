// Playback control: the second half of play_file. Plays the built score until it ends, a
// key is pressed or the link reports a handshake error, then switches every pitch off.
#include "builder/score.h"
#include "platform/device_protocol.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "shell/shell.h"

namespace core {

void Shell::look(std::uint16_t& p, std::uint8_t& e) {
    ticks_hold();
    p = music_p.load();
    e = hs_error.load();
    ticks_release();
}

void Shell::playback_control() {
    out_printf("%s", PLAYING_LINE);
    out_flush();
    piece_guidance += sizeof PLAYING_LINE - 1;

    // Known before the ticks count the table's delays down.
    const std::uint32_t length = score_ticks();
    music_p = MUSIC_P_IDLE;
    hs_error = 0;
    std::uint16_t base = start_timer();
    if (debugging) {
        out_printf("Using the printer at %xh.\n", base);
        out_flush();
    }
    if (base == 0) {
        out_printf("%s", NO_PORT);
        out_flush();
        stop_timer();
        return;
    }
    music_p = 0;
    const std::uint32_t began = current_tick();

    for (;;) {
        std::uint16_t p;
        std::uint8_t e;
        look(p, e);
        if (p == MUSIC_P_IDLE) break; // the end is tested before the error: no message then
        if (e != 0) {
            out_printf(HANDSHAKE_ERROR, e);
            out_flush();
            break;
        }
        if (key_waiting()) {
            get_key(); // consumed: it does not reach the menu
            break;
        }
        if (debugging) {
            out_printf("music_p = %d\n", static_cast<std::int16_t>(p));
            out_flush();
        } else {
            show_progress(current_tick() - began, length);
        }
        wait_tick_or_key();
    }
    stop_timer();

    // Whatever still sounds is switched off by a score of its own: one group, at once.
    score_reset();
    platform::each_pitch(
        [this](int pitch) { score_note_off(EVENT_TAG, static_cast<std::int16_t>(pitch)); });
    score_end();

    music_p = MUSIC_P_IDLE;
    hs_error = 0;
    start_timer();
    music_p = 0;
    for (;;) {
        std::uint16_t p;
        std::uint8_t e;
        look(p, e);
        if (p == MUSIC_P_IDLE || e != 0) break;
        wait_tick(); // no key is tested here, so none may cut the wait short
    }
    stop_timer();
}

} // namespace core
