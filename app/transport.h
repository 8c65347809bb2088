// A piece's tone commands played on the host's ticks with a transport: pause, seek, the
// voices that sound, tempo, repeat, and a stop. What the device takes is decided on a tick
// only, so a tick's bytes stay together in the device log; between ticks the main program
// asks for changes and looks (holding the tick source). Played through with no change,
// the device takes exactly what the menu's playing of the piece gives it.
#pragma once

#include "lib/include/quorvelandine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace app {

constexpr std::int8_t NO_VOICE = -1;

struct VoicedCommand {
    std::uint32_t tick; // of the piece, from 0
    std::int8_t pitch;
    bool on;
    std::int8_t voice; // 0 to 3, or NO_VOICE: sent whichever voices sound
};

// The piece's commands, each with the voice whose note it begins or ends (a command that
// no note accounts for has NO_VOICE), without the switch-off after the piece: the
// transport sends its own.
std::vector<VoicedCommand> voiced_commands(const qv_piece* piece);

class Transport {
  public:
    using Send = std::function<void(std::int8_t pitch, bool on)>;
    static constexpr int TEMPO_NORMAL = 100; // percent
    static constexpr int TEMPO_LOWEST = 30;  // the slowest step of 10 in the library's range
    static constexpr int TEMPO_HIGHEST = 400;

    // length_ticks: from the first tick to the one that meets the score's end (at least 1).
    Transport(std::vector<VoicedCommand> commands, std::uint32_t length_ticks);

    // One tick of the host: the piece's ticks due at the tempo, each with its commands for
    // the voices that sound; first, after a change, what brings the device to what should
    // sound now; while paused, the sounding pitches off once, then nothing. After the
    // piece's end (without repeat) or a stop: a note-off for every pitch, then a tick
    // with nothing, as the menu's switch-off score takes them.
    void tick(const Send& send);

    // Between ticks.
    void pause(bool on);
    void seek(std::int64_t tick);   // to a tick of the piece, kept within it
    void set_voices(unsigned mask); // bit v: voice v sounds (QV_ALL_VOICES: all four)
    void set_tempo(int percent);    // kept within TEMPO_LOWEST to TEMPO_HIGHEST
    void set_repeat(bool on);
    // Ends the piece: the switch-off, or nothing more when a pause has silenced it.
    void stop();

    bool paused() const { return paused_; }
    unsigned voices() const { return mask_; }
    int tempo() const { return tempo_; }
    bool repeat() const { return repeat_; }
    std::uint32_t position() const { return pos_; } // the next tick of the piece to play
    std::uint32_t length() const { return length_; }
    bool ended() const { return phase_ == Phase::ended; }
    // Whether the next tick has anything to do: not when the piece has ended, nor while
    // a pause holds the device silent.
    bool busy() const { return !ended() && !(paused_ && silenced_ && phase_ == Phase::playing); }

  private:
    enum class Phase { playing, switch_off, switched_off, ended };
    static constexpr int PITCHES = 128;
    using Pitches = std::array<bool, PITCHES>;

    bool sounds(const VoicedCommand& c) const;
    void play_tick(const Send& send);
    void bring_to(const Pitches& want, const Send& send);
    Pitches state_at(std::uint32_t tick) const;
    void to_tick(std::uint32_t tick);

    const std::vector<VoicedCommand> commands_;
    const std::uint32_t length_;
    Phase phase_ = Phase::playing;
    std::uint32_t pos_ = 0;
    std::size_t next_ = 0; // the first command at pos_ or later
    int tempo_ = TEMPO_NORMAL;
    int owed_ = 0; // percent of a piece's tick carried to the next host tick
    unsigned mask_ = QV_ALL_VOICES;
    bool repeat_ = false;
    bool paused_ = false, silenced_ = false;
    bool changed_ = false; // the device must be brought to what should sound at pos_
    Pitches sounding_{};   // as the device was told
};

} // namespace app
