// Playback control: the second half of play_file. Plays the built score until it ends, a
// key is pressed or the link reports a handshake error, then switches every pitch off.
#include "builder/score.h"
#include "platform/device_protocol.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "shell/shell.h"

namespace core {

namespace {

// The cursor and the error code as one look between two ticks.
void look(std::uint16_t& p, std::uint8_t& e) {
    platform::ticks_hold();
    p = music_p.load();
    e = hs_error.load();
    platform::ticks_release();
}

} // namespace

std::uint32_t piece_guidance = 0;

void playback_control() {
    platform::out_printf("%s", PLAYING_LINE);
    platform::out_flush();
    piece_guidance += sizeof PLAYING_LINE - 1;

    // Known before the ticks count the table's delays down.
    const std::uint32_t length = score_ticks();
    music_p = MUSIC_P_IDLE;
    hs_error = 0;
    std::uint16_t base = start_timer();
    if (debugging) {
        platform::out_printf("Using the printer at %xh.\n", base);
        platform::out_flush();
    }
    if (base == 0) {
        platform::out_printf("%s", NO_PORT);
        platform::out_flush();
        stop_timer();
        return;
    }
    music_p = 0;
    const std::uint32_t began = platform::current_tick();

    for (;;) {
        std::uint16_t p;
        std::uint8_t e;
        look(p, e);
        if (p == MUSIC_P_IDLE) break; // the end is tested before the error: no message then
        if (e != 0) {
            platform::out_printf(HANDSHAKE_ERROR, e);
            platform::out_flush();
            break;
        }
        if (platform::key_waiting()) {
            platform::get_key(); // consumed: it does not reach the menu
            break;
        }
        if (debugging) {
            platform::out_printf("music_p = %d\n", static_cast<std::int16_t>(p));
            platform::out_flush();
        } else {
            platform::show_progress(platform::current_tick() - began, length);
        }
        platform::wait_tick_or_key();
    }
    stop_timer();

    // Whatever still sounds is switched off by a score of its own: one group, at once.
    score_reset();
    platform::each_pitch(
        [](int pitch) { score_note_off(EVENT_TAG, static_cast<std::int16_t>(pitch)); });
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
        platform::wait_tick(); // no key is tested here, so none may cut the wait short
    }
    stop_timer();
}

} // namespace core
