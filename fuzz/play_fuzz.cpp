// A built score played by the tick sequencer through the printer-port link into the
// emulated device: the device hears exactly the score's events, each on its group's
// tick, the sequencer stops on the tick after the last group, and the closing note-offs
// reach the device whole.
#include "builder/builder.h"
#include "builder/score.h"
#include "device/emulated_device.h"
#include "fuzz/fuzz_support.h"
#include "player/link.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "testing/manual_tick_source.h"
#include "testing/score_walk.h"

#include <algorithm>
#include <vector>

using namespace core;

namespace {

struct Heard {
    std::uint32_t tick;
    std::int8_t pitch;
    bool on;
    bool operator==(const Heard&) const = default;
};

class Recorder : public device::Sound {
  public:
    std::vector<Heard> heard;
    void note_on(std::uint32_t tick, std::int8_t pitch) override {
        heard.push_back({tick, pitch, true});
    }
    void note_off(std::uint32_t tick, std::int8_t pitch) override {
        heard.push_back({tick, pitch, false});
    }
    void finish() override {}
};

constexpr std::uint16_t IDLE = 0xFFFF;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& core = fakes::counting<core::Player>();
    core.reset();
    std::vector<std::uint8_t> file(data, data + std::min<std::size_t>(size, MAX_MUSIC_BYTES));
    if (core.parse_music(file.data(), static_cast<std::int16_t>(file.size()), 0) != 0) return 0;

    fakes::Walk w = fakes::walk_score(core.score);
    FUZZ_CHECK(w.reached_end);
    std::vector<Heard> want;
    for (const auto& s : w.sent)
        want.push_back({s.tick, static_cast<std::int8_t>(sext7(s.pitch)), !(s.pitch & 0x80)});

    fakes::ManualTickSource ticks;
    Recorder sound;
    device::EmulatedDevice dev(device::DeviceMode::normal, 1, &sound, "", &ticks);
    core.the_ticks = &ticks;
    core.the_port = &dev;

    // As playback control starts a piece.
    core.music_p = IDLE;
    core.hs_error = 0;
    FUZZ_CHECK(core.start_timer() == device::EmulatedDevice::BASE);
    core.music_p = 0;
    while (core.music_p.load() != IDLE && ticks.count < w.end_tick)
        ticks.tick();
    const std::uint32_t played = ticks.count;
    core.stop_timer();

    FUZZ_CHECK(core.music_p.load() == IDLE);
    FUZZ_CHECK(played == w.end_tick);
    FUZZ_CHECK(core.hs_error.load() == 0);
    FUZZ_CHECK(sound.heard == want);

    sound.heard.clear();
    core.send_all_notes_off();
    FUZZ_CHECK(core.hs_error.load() == 0);
    FUZZ_CHECK(sound.heard.size() == 128);
    for (std::size_t i = 0; i < sound.heard.size(); ++i)
        FUZZ_CHECK(!sound.heard[i].on && sound.heard[i].pitch == static_cast<int>(i) - 64);

    core.the_port = nullptr;
    core.the_ticks = nullptr;
    return 0;
}
