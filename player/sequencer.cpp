// The tick handler: one sequencer step over the score table, then the timekeeping.
#include "player/sequencer.h"
#include "builder/score.h"
#include "platform/device_protocol.h"
#include "platform/platform.h"
#include "player/link.h"
#include "player/player.h"

namespace core {

void Player::timer_tick() {
    std::uint16_t p = music_p.load();
    if (p != MUSIC_P_IDLE) {
        std::uint8_t b = score[p];
        if (b == END_BYTE) {
            p = MUSIC_P_IDLE;
        } else if (b != 0) {
            score[p] = static_cast<std::uint8_t>(b - 1);
        } else {
            const ScoreGroup g = score_group(score, SCORE_SIZE, p);
            const int end = g.pairs_end(SCORE_SIZE);
            for (int k = p + 1; k < end; k += 2) {
                fill_packet(score[k], score[k + 1]);
                send_packet(); // a failed send does not end the group
            }
            p = static_cast<std::uint16_t>(g.next());
        }
        // Published once, at the end of the step, so the main program never sees a
        // cursor in the middle of a group.
        music_p.store(p);
    }

    if (++tick_div == 4) {
        tick_div = 0;
        timer_chain_previous();
    } else {
        timer_end_of_interrupt();
    }
}

std::uint16_t Player::start_timer() {
    // Kept apart from a tick and from a break's note-offs, which use the addresses too.
    ticks_hold();
    tick_div = 0;
    std::uint16_t base = bios_lpt_base();
    point_link_at(base);
    ticks_release();
    timer_hook(this);
    return base;
}

void Player::stop_timer() {
    timer_unhook();
}

void Player::send_all_notes_off() {
    ticks_hold();
    platform::each_pitch([this](int pitch) {
        fill_packet(EVENT_TAG, static_cast<std::uint8_t>((pitch & 0x7F) | platform::NOTE_OFF_BIT));
        send_packet();
    });
    ticks_release();
}

} // namespace core
