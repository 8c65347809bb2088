#include "tools/midi/midi_score.h"

#include "builder/arrange.h"
#include "builder/merge.h"
#include "builder/parser.h"
#include "builder/score.h"
#include "platform/console.h"
#include "platform/print.h"

#include <algorithm>
#include <map>

namespace midi {

namespace {

// Collects what the builder prints; it reads no keys with debugging off.
class Capture : public platform::Console {
  public:
    std::string out;
    void write(const char* b, std::size_t n) override { out.append(b, n); }
    int read_key() override { return 27; }
    bool key_waiting() override { return false; }
};

// The merger's time of every group with pairs: each group costs its delay plus one tick,
// and the groups without pairs that a long delay is split into keep the next group on
// time, so the n-th group with pairs stands at merger time (tick - n).
std::vector<std::pair<std::uint32_t, const Group*>> merger_times(const std::vector<Group>& groups) {
    std::vector<std::pair<std::uint32_t, const Group*>> out;
    std::uint32_t n = 0;
    for (const auto& g : groups)
        if (!g.pairs.empty()) out.emplace_back(g.tick - ++n, &g);
    return out;
}

} // namespace

Build build_piece(const std::vector<std::uint8_t>& bytes) {
    static std::uint8_t buffer[MUSIC_BUF_SIZE];
    Build b;
    Capture capture;
    platform::Console* before = platform::console();
    platform::out_flush();
    platform::set_console(&capture);
    // The loader refuses a file that fills its 10,000-byte buffer.
    if (bytes.size() >= MUSIC_BUF_SIZE) {
        platform::out_printf("%s\n", TOO_LARGE_MESSAGE);
    } else {
        std::copy(bytes.begin(), bytes.end(), buffer);
        b.rc = parse_music(buffer, static_cast<std::int16_t>(bytes.size()), 0);
    }
    platform::out_flush();
    platform::set_console(before);
    b.messages = capture.out;
    return b;
}

std::vector<Group> score_groups() {
    std::vector<Group> out;
    std::uint32_t tick = 0;
    int p = 0;
    while (p < SCORE_SIZE && score[p] != END_BYTE) {
        tick += score[p] + 1u;
        Group g{tick, {}};
        ++p;
        while (p + 1 < SCORE_SIZE && score[p] != END_BYTE) {
            g.pairs.push_back(score[p]);
            g.pairs.push_back(score[p + 1]);
            p += 2;
        }
        ++p;
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<VoiceEvent> voice_events() {
    const std::vector<std::uint8_t> saved(score, score + SCORE_SIZE);
    const std::vector<Group> full = score_groups();
    std::map<std::uint32_t, std::uint32_t> tick_of; // merger time -> playing tick
    for (const auto& [m, g] : merger_times(full))
        tick_of[m] = g->tick;

    std::int16_t start[4], last[4];
    std::vector<VoiceEvent> out;
    Capture quiet;
    platform::Console* before = platform::console();
    platform::out_flush();
    platform::set_console(&quiet);
    for (int v = 0; v < 4; ++v) {
        for (int u = 0; u < 4; ++u) {
            start[u] = u == v ? voice_start[u] : 0;
            last[u] = u == v ? voice_last[u] : -1;
        }
        merge_voices(start, last);
        const std::vector<Group> alone = score_groups();
        for (const auto& [m, g] : merger_times(alone)) {
            auto at = tick_of.find(m);
            // A group the whole score had no room for is never played.
            if (at == tick_of.end()) continue;
            for (std::size_t i = 0; i + 1 < g->pairs.size(); i += 2) {
                std::uint8_t b = g->pairs[i + 1];
                std::int8_t pitch = static_cast<std::int8_t>((b & 0x40) ? (b | 0x80) : (b & 0x7F));
                out.push_back({at->second, static_cast<std::uint8_t>(v), !(b & 0x80), pitch});
            }
        }
    }
    platform::out_flush();
    platform::set_console(before);
    // Leave the table as the player built it.
    std::copy(saved.begin(), saved.end(), score);
    return out;
}

} // namespace midi
