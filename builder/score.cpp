// The score writer and the score listing.
#include "builder/score.h"
#include "builder/builder.h"

#include "platform/device_protocol.h"
#include "platform/platform.h"

namespace core {

namespace {

constexpr int MAX_DELAY = 254; // 255 in a delay byte's place is the end mark

} // namespace

void Builder::close_here() {
    score[write_p] = END_BYTE;
    score[write_p + 1] = END_BYTE;
    closed = true;
}

// Whether `bytes` more still leave room for the two closing bytes. write_p + 2 never
// passes the table's size, so closing always fits.
bool Builder::room_for(int bytes) {
    if (write_p + bytes + 2 <= SCORE_SIZE) return true;
    out_printf("Score too long...\n");
    close_here();
    return false;
}

// Ends the open group and opens one with a delay of 0.
bool Builder::open_group() {
    if (!room_for(2)) return false;
    score[write_p] = END_BYTE;
    delay_p = static_cast<std::uint16_t>(write_p + 1);
    score[delay_p] = 0;
    write_p = static_cast<std::uint16_t>(delay_p + 1);
    return true;
}

void Builder::pair(std::int16_t tag, std::int16_t pitch, std::uint8_t off_bit) {
    if (closed || !room_for(2)) return;
    score[write_p] = static_cast<std::uint8_t>(tag & 0xFF);
    score[write_p + 1] = static_cast<std::uint8_t>((pitch & 0x7F) | off_bit);
    write_p = static_cast<std::uint16_t>(write_p + 2);
}

void Builder::score_reset() {
    score[0] = 0;
    delay_p = 0;
    write_p = 1;
    closed = false;
}

void Builder::score_delay(std::int16_t ticks) {
    if (closed || ticks < 1) return;
    if (write_p != delay_p + 1 && !open_group()) return;
    // A delay past what one byte holds goes on in groups without pairs: a group of
    // delay D costs D + 1 ticks, so 254 in one byte and the rest, less one, in the next
    // keeps the next group exactly on time.
    int total = score[delay_p] + ticks;
    while (total > MAX_DELAY) {
        score[delay_p] = MAX_DELAY;
        total -= MAX_DELAY + 1;
        if (!open_group()) return;
    }
    score[delay_p] = static_cast<std::uint8_t>(total);
}

void Builder::score_note_on(std::int16_t tag, std::int16_t pitch) {
    pair(tag, pitch, 0);
}

void Builder::score_note_off(std::int16_t tag, std::int16_t pitch) {
    pair(tag, pitch, platform::NOTE_OFF_BIT);
}

void Builder::score_end() {
    if (closed) return;
    close_here();
}

ScoreGroup score_group(const std::uint8_t* table, int size, int at) {
    if (table[at] == END_BYTE) return {at, at, true};
    int p = at + 1;
    while (p < size && table[p] != END_BYTE)
        p += 2;
    return {at, p, false};
}

bool TimedGroups::next(TimedGroup& g) {
    if (ended_ || at_ >= size_) return false;
    const ScoreGroup group = score_group(table_, size_, at_);
    if (group.last) {
        ended_ = true;
        return false;
    }
    tick_ += table_[at_] + 1u;
    g = {tick_, at_ + 1, group.pairs_end(size_)};
    at_ = group.next();
    return true;
}

std::uint32_t Builder::score_ticks() {
    TimedGroups groups(score, SCORE_SIZE);
    for (TimedGroup g; groups.next(g);) {
    }
    // The end mark is met on the tick after the last group's.
    return groups.ended() ? groups.tick() + 1 : groups.tick();
}

void Builder::show_score() {
    int i = 0;
    while (i < SCORE_SIZE) {
        out_printf("[%d] %d: ", i, score[i]);
        const ScoreGroup g = score_group(score, SCORE_SIZE, i);
        if (g.last) {
            out_printf("end of music\n");
            break;
        }
        // A pair cut off by the table's end is not shown.
        for (int k = i + 1; k < g.end && k + 1 < SCORE_SIZE; k += 2)
            out_printf("%d%c%d ", score[k], (score[k + 1] & platform::NOTE_OFF_BIT) ? '-' : '+',
                       score[k + 1] & 0x7F);
        i = g.next();
        out_printf("\n");
        if (key_waiting()) {
            get_key();
            break;
        }
    }
    if (i >= SCORE_SIZE) out_printf("\nLarger that buffer.\n");
    out_flush();
}

} // namespace core
