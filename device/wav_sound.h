// Sound that goes to a WAV file (44,100 Hz, 16-bit PCM, mono) in tick time: the command
// taken in tick t sounds from sample tick_to_sample(t) on, whichever clock ran. Ticks do
// not advance while the tick source is stopped, so the pauses between pieces do not
// appear in the file; it ends with the last release.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/sound.h"
#include "device/spsc_queue.h"
#include "device/synth.h"

struct sf_private_tag;

namespace device {

class WavSound : public Sound {
  public:
    // The file is created (or emptied) now; nullptr and one line on standard error when
    // it can't be.
    static std::unique_ptr<WavSound> open(const std::string& path);
    ~WavSound() override;

    void note_on(std::uint32_t tick, std::int8_t pitch) override;
    void note_off(std::uint32_t tick, std::int8_t pitch) override;
    // Writes what is still queued, lets every tone fade out (a held one from the last
    // command's sample on) and closes the file. Once; later calls do nothing.
    void finish() override;

  private:
    // A whole piece's commands fit many times over; a tick source that runs far ahead of
    // the writer waits for room rather than losing a command.
    static constexpr std::size_t QUEUE_SIZE = 1 << 16;

    WavSound(sf_private_tag* file, std::string path);
    void push(std::uint32_t tick, std::int8_t pitch, bool on);
    void run();
    void play(const ToneCommand& c);
    void render(std::size_t n);

    sf_private_tag* file_;
    std::string path_;
    SpscQueue<ToneCommand, QUEUE_SIZE> queue_;
    Synth synth_;
    std::uint64_t position_ = 0; // samples written so far
    bool failed_ = false;
    std::atomic<bool> finishing_{false};
    std::thread writer_;
    std::mutex finish_mutex_;
    bool finished_ = false;
};

} // namespace device
