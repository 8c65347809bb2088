// Worker threads that render stretches of a WAV file's timeline side by side. Each
// stretch starts from the tone generator's state at its first sample (found without
// rendering, by Synth::skip) and holds the commands that fall inside it, so it renders on
// its own, and the stretches put together are exactly the samples of one generator
// rendering everything in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "device/synth.h"

namespace audio {

struct Stretch {
    device::Synth start; // the generator at sample begin
    std::uint64_t begin; // first sample
    std::uint64_t end;   // one past the last
    std::vector<std::pair<std::uint64_t, device::ToneCommand>>
        commands;                      // at their samples, in order
    std::vector<std::int16_t> samples; // end - begin, once rendered
    int peak = 0;                      // their largest magnitude
    bool done = false;

    void render();
};

// The largest magnitude of n samples (of 32767; 32768 for the lowest value).
int peak_of(const std::int16_t* samples, std::size_t n);

class RenderPool {
  public:
    // threads 0: no workers; every stretch is rendered when it is collected.
    explicit RenderPool(unsigned threads);
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;

    void submit(std::unique_ptr<Stretch> s);
    // The oldest stretch submitted, rendered (waiting for it if need be); nullptr when
    // none is left.
    std::unique_ptr<Stretch> collect();
    std::size_t in_flight() const { return order_.size(); }
    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  private:
    void work();

    std::mutex m_;
    std::condition_variable more_;     // a stretch to render, or the end
    std::condition_variable finished_; // a stretch rendered
    std::deque<Stretch*> todo_;
    std::deque<std::unique_ptr<Stretch>> order_; // the owner's: submitted, not collected
    bool quit_ = false;
    std::vector<std::thread> workers_;
};

} // namespace audio
