// Sound through the system's audio output (SDL2, audio only, callback mode).
//
// How tick stamps meet the callback's sample clock: the callback counts the samples it
// has rendered (its clock). Each command is stamped, as it is taken, with the clock at
// that moment (its arrival) and is played at tick_to_sample(tick) + offset, one offset
// for a whole stretch of commands, so the spacing of the ticks is kept exactly and the
// tick thread's jitter never reaches the sound. The offset is set anew (anchored) so that
// the command sounds LATENCY samples after its arrival, but never before the command
// played last, when:
//   - it is the first command of the run;
//   - its place is already past at its arrival: the ticks stopped for a while (between
//     pieces the tick counter stands still while time goes on) or ran very late;
//   - its place lies more than LATENCY + MAX_LEAD after its arrival: the ticks run
//     faster than real time (the fast clock). Such a stream is pulled back, so the sound
//     never falls more than about a second behind and the queue holds at most that much.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/spsc_queue.h"
#include "device/sound.h"
#include "device/synth.h"

namespace audio {

struct SdlAudio;

// Everything between the tick thread and the audio callback, apart from the audio
// device itself.
class LiveEngine {
  public:
    // About 46 ms: several callback buffers, well above a tick thread's wake-up jitter.
    static constexpr std::uint64_t LATENCY = 2048;
    static constexpr std::uint64_t MAX_LEAD = device::SAMPLE_RATE;
    static constexpr std::size_t QUEUE_SIZE = 1 << 14;

    // Tick thread: never blocks; a command that finds the queue full is counted as lost.
    void push(std::uint32_t tick, std::int8_t pitch, bool on);

    // Audio callback: the next n samples.
    void render(std::int16_t* out, std::size_t n);

    // Any thread, once the ticks have stopped: play what is queued, then let every tone
    // fade out. finished() turns true when all of it has sounded.
    void request_finish();
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    std::uint64_t clock() const { return clock_.load(std::memory_order_acquire); }
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

  private:
    struct Stamped {
        device::ToneCommand command;
        std::uint64_t arrival;
    };

    std::uint64_t place(const Stamped& s);

    SpscQueue<Stamped, QUEUE_SIZE> queue_;
    std::atomic<std::uint64_t> clock_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> finished_{false};

    // The callback's own.
    device::Synth synth_;
    bool anchored_ = false;
    std::int64_t offset_ = 0;
    std::uint64_t last_at_ = 0;
    bool have_next_ = false;
    Stamped next_{};
    std::uint64_t next_at_ = 0;
    bool released_ = false;
};

class LiveSound : public device::Sound {
  public:
    // Opens the default audio output and starts it; nullptr and one line on standard
    // error when there is none.
    static std::unique_ptr<LiveSound> open();
    ~LiveSound() override;

    void note_on(std::uint32_t tick, std::int8_t pitch) override;
    void note_off(std::uint32_t tick, std::int8_t pitch) override;
    // Waits (a bounded time) until what is queued has sounded and faded, then closes the
    // output. Once; later calls do nothing.
    void finish() override;
    void pause(bool paused) override;

    const LiveEngine& engine() const { return engine_; }
    // Samples per callback, as the output granted them.
    int buffer_samples() const { return buffer_; }

  private:
    LiveSound() = default;
    static void callback(void* self, std::uint8_t* stream, int len);

    LiveEngine engine_;
    const SdlAudio* sdl_ = nullptr;
    std::thread prepare_; // builds the tone tables while the output starts
    std::uint32_t device_ = 0;
    int buffer_ = 0;
    std::mutex finish_mutex_;
    bool finished_ = false;
};

} // namespace audio
