// Sound that goes to a WAV file (16-bit PCM, mono, 44,100 Hz unless told otherwise; the
// header is wav_header()'s) in tick time: the command taken in tick t sounds from sample
// tick_to_sample(t) on, whichever clock ran. Ticks do
// not advance while the tick source is stopped, so the pauses between pieces do not
// appear in the file; it ends with the last release.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/sample_file.h"
#include "audio/spsc_queue.h"
#include "device/sound.h"
#include "device/synth.h"

namespace output {
class SafeOutput;
}

namespace audio {

class WavSound : public device::Sound {
  public:
    // The output is opened now by the safe writer and put in place by finish(), unless
    // writing it failed; nullptr and error set to the reason when it can't be opened (the
    // second form tells it on standard error in one line). Opening never waits. rate: one
    // of RATE_LOWEST..RATE_HIGHEST.
    static std::unique_ptr<WavSound> open(const std::string& path, std::string& error,
                                          int rate = device::SAMPLE_RATE);
    static std::unique_ptr<WavSound> open(const std::string& path);
    ~WavSound() override;

    void note_on(std::uint32_t tick, std::int8_t pitch) override;
    void note_off(std::uint32_t tick, std::int8_t pitch) override;
    // Writes what is still queued, lets every tone fade out (a held one from the last
    // command's sample on) and completes the file (and puts an output of its own in
    // place). Once; later calls do nothing.
    void finish() override;
    // A write or the completion of the file failed (told once on standard error). After
    // finish().
    bool failed() const override { return failed_; }
    // What went into the file, for a summary without reading it back: its length in
    // samples and the largest magnitude of any of them (of 32767). After finish().
    std::uint64_t written() const { return file_ ? file_->written() : 0; }
    int peak() const { return file_ ? file_->peak() : 0; }
    int rate() const { return synth_.rate(); }

  private:
    // A whole piece's commands fit many times over; a tick source that runs far ahead of
    // the writer waits for room rather than losing a command.
    static constexpr std::size_t QUEUE_SIZE = 1 << 16;
    // The samples rendered and not yet written are at most this many.
    static constexpr std::uint64_t PENDING = 32768;

    WavSound(std::unique_ptr<output::SafeOutput> out, std::string path,
             std::unique_ptr<SampleFile> file, int rate);
    void push(std::uint32_t tick, std::int8_t pitch, bool on);
    void run();
    void play(const device::ToneCommand& c);
    void advance(std::uint64_t to);
    void write_pending();

    std::unique_ptr<output::SafeOutput> out_; // put in place by finish()
    std::string path_;
    std::unique_ptr<SampleFile> file_;
    SpscQueue<device::ToneCommand, QUEUE_SIZE> queue_;
    device::Synth synth_;        // at position_
    std::uint64_t position_ = 0; // the sample of the last command
    std::vector<std::int16_t> pending_;
    bool failed_ = false;
    std::atomic<bool> finishing_{false};
    std::mutex wake_mutex_; // the writer's idle wait, cut short by finish()
    std::condition_variable wake_;
    std::thread writer_;
    std::mutex finish_mutex_;
    bool finished_ = false;
};

} // namespace audio
