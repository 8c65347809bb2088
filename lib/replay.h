// The one path from a piece's tone commands to samples, for the library, the page and the
// program's render: the commands played again through the device's tone generator, each at
// its frame, as the device took them. On top of that the transport: which voices are heard
// (in the mix, or each voice on its own channel), how often the piece repeats, its tempo
// and a fade at its end. The generator always plays every voice's commands, as the device
// would; each tone belongs to the voice whose note-on sounds it, and a voice's tones are
// heard or not. So muting changes no other voice's sound, and the voices apart add up to
// the mix. Per piece: no lock, nothing shared; a long render is spread over threads of
// its own, which end before it returns.
#pragma once

#include "device/synth.h"
#include "lib/player_path.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qvlib {

constexpr int VOICE_COUNT = 4;
constexpr unsigned ALL_VOICES = (1u << VOICE_COUNT) - 1;
// Sent by none of the voices (the switch-off after the piece): it sounds whichever do.
constexpr std::uint8_t NO_VOICE = VOICE_COUNT;

// A tone command with the voice that sent it.
struct VoiceCommand {
    std::uint32_t tick; // counting from 1, as the device took it
    std::int8_t pitch;
    std::uint8_t on;
    std::uint8_t voice; // 0 to 3, or NO_VOICE
};

// The device's commands, each given the voice whose event it is (by tick, pitch and
// on or off; where two voices send the same one in a tick, each gets one).
std::vector<VoiceCommand> with_voices(const std::vector<device::ToneCommand>& commands,
                                      const std::vector<VoiceEvent>& events);

// The tempo as a multiple of the score's ticks a second, in 1/65536ths.
constexpr std::uint32_t TEMPO_ONE = 1u << 16;
constexpr std::uint32_t TEMPO_LOWEST = TEMPO_ONE / 4;
constexpr std::uint32_t TEMPO_HIGHEST = TEMPO_ONE * 4;
constexpr int REPEAT_ENDLESS = -1;

class Replay {
  public:
    // commands: in the order the device took them, ticks counting from 1; those after
    // pass_ticks (the score's own ticks) are the switch-off, which comes once after the
    // last pass. rate: one device::rate_supported() accepts.
    Replay(std::vector<VoiceCommand> commands, std::uint32_t pass_ticks, int rate);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    int rate() const { return rate_; }

    // The next frames of the mix of the voices that sound; fewer than n (0 at last) once
    // its sound has ended.
    std::size_t render(std::int16_t* out, std::size_t n);
    std::size_t render(float* out, std::size_t n);
    // Four channels a frame, channel v voice v alone (as the mix with only v heard).
    std::size_t render_voices(std::int16_t* out, std::size_t n);

    // From the next frame on. A voice set to fall silent fades out as a note's release
    // does; one let in again fades in as an attack, sounding what it holds.
    void set_voices(unsigned mask);
    unsigned voices() const { return voices_; }
    // count: extra passes, or REPEAT_ENDLESS. A piece already past its new last pass ends.
    void set_repeat(int count);
    int repeat() const { return repeat_; }
    // TEMPO_LOWEST to TEMPO_HIGHEST: the ticks to come from the next frame on.
    void set_tempo(std::uint32_t tempo);
    std::uint32_t tempo() const { return tempo_; }
    // The frames before the switch-off that fade to silence; with a fade the sound ends at
    // the switch-off.
    void set_fade(std::uint64_t frames);

    // Goes to the first frame of the tick (from 0, through the passes) as a render from
    // the start at the tempo and with the voices set would, without working out the
    // samples; a tick past the end goes to the end.
    void seek_tick(std::uint64_t tick);
    // The same to a frame.
    void seek(std::uint64_t frame);
    std::uint64_t position() const;
    // The tick (from 0, through the passes) the next frame falls in.
    std::uint64_t position_tick() const;

    // Every frame from the start to the end, or UINT64_MAX when there is none.
    std::uint64_t length() const;
    // What the mix lasts in seconds, by its ticks: to the tick that meets the end of the
    // last pass, at the tempo as set (infinity when endless).
    double seconds() const;

    class Stream;
    struct Timing;

  private:
    // Everything that sounds, with the settings as they are, from frame 0.
    void restart();
    template <class Sample> std::size_t render_as(Sample* out, std::size_t n, bool apart);
    std::uint64_t switch_off_frame() const;
    // out holds frames frames (of stride samples) from frame at.
    template <class Sample>
    void fade(Sample* out, std::uint64_t at, std::size_t frames, std::size_t stride) const;
    void settings_changed() {
        std::lock_guard<std::mutex> l(length_lock_);
        known_length_.reset();
    }

    std::vector<VoiceCommand> commands_;
    std::size_t pass_size_; // the commands of one pass; the switch-off after them
    std::uint32_t pass_ticks_;
    int rate_;
    unsigned voices_ = ALL_VOICES;
    int repeat_ = 0;
    std::uint32_t tempo_ = TEMPO_ONE;
    std::uint64_t fade_ = 0;
    std::unique_ptr<Timing> timing_;
    std::unique_ptr<Stream> stream_;
    // Worked out when first asked for, and again after a change; the piece's const
    // functions may be called from several threads at once.
    mutable std::mutex length_lock_;
    mutable std::optional<std::uint64_t> known_length_;
};

} // namespace qvlib
