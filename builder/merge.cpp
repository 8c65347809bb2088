// The voice merger: the earliest pending event of the four voices, again and again, with
// the delays between them, through the score writer.
#include "builder/builder.h"

#include "builder/phrase.h"
#include "builder/score.h"

namespace core {

namespace {

constexpr std::int32_t NO_CHOICE = 30000;

} // namespace

void Builder::merge_voices(const std::int16_t start[VOICES], const std::int16_t last[VOICES]) {
    std::int16_t voice_p[VOICES];
    std::int16_t voice_end[VOICES];
    // 32 bits: a full note buffer of the longest entries lasts 240,000 ticks.
    std::int32_t voice_due[VOICES];
    std::uint8_t voice_on[VOICES];
    std::int32_t now = 0;

    score_reset();
    for (int v = 0; v < VOICES; ++v) {
        voice_p[v] = start[v] < 0 ? 0 : start[v];
        voice_end[v] =
            last[v] > NOTES_SIZE - 1 ? static_cast<std::int16_t>(NOTES_SIZE - 1) : last[v];
        voice_due[v] = 0;
        voice_on[v] = 0;
    }

    for (;;) {
        std::int32_t best = NO_CHOICE;
        int chosen = -1;
        for (int v = 0; v < VOICES; ++v) {
            // Entries with a duration code outside the tables are dropped before they start.
            if (!voice_on[v])
                while (voice_p[v] < voice_end[v] &&
                       duration_code(notes[voice_p[v] + 1]) >= DURATION_CODES)
                    voice_p[v] = static_cast<std::int16_t>(voice_p[v] + 2);
            if (voice_p[v] >= voice_end[v]) continue;
            std::int32_t d = voice_due[v] - now;
            if (d < best) {
                best = d;
                chosen = v;
            }
        }
        if (chosen < 0) break;

        if (best >= 1) {
            score_delay(static_cast<std::int16_t>(best));
            now += best;
        }
        std::uint8_t pitch = notes[voice_p[chosen]];
        std::uint8_t dur = notes[voice_p[chosen] + 1];
        std::uint8_t code = duration_code(dur);
        int gap = (dur & NO_GAP) ? 0 : gap_tab[code];
        if (!voice_on[chosen]) {
            if (pitch != REST) score_note_on(EVENT_TAG, pitch);
            voice_on[chosen] = 1;
            voice_due[chosen] += dur_tab[code] - gap;
        } else {
            if (pitch != REST) score_note_off(EVENT_TAG, pitch);
            voice_on[chosen] = 0;
            voice_due[chosen] += gap;
            voice_p[chosen] = static_cast<std::int16_t>(voice_p[chosen] + 2);
        }
    }
    score_end();
}

} // namespace core
