// A piece's tone commands played again through the device's tone generator, each at its
// sample, as the WAV render plays them: the file ends with the release that follows the
// last command. Per piece: no lock, nothing shared.
#pragma once

#include "device/synth.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvlib {

class Replay {
  public:
    // commands: in the order the device took them, ticks counting from 1; kept by the
    // caller for as long as this lives. rate: one device::rate_supported() accepts.
    Replay(const std::vector<device::ToneCommand>& commands, int rate);
    int rate() const { return synth_.rate(); }
    // The first frame of a tick (counting from 1) at this rate.
    std::uint64_t frame_of(std::uint32_t tick) const {
        return device::tick_to_sample(tick, rate());
    }

    // The next samples; fewer than n (0 at last) once the sound has ended.
    std::size_t render(std::int16_t* out, std::size_t n);
    // Goes to frame `to` as render() would, without working out the samples.
    void seek(std::uint64_t to);
    std::uint64_t position() const { return position_; }
    // Every frame from the start to the end of the last release.
    std::uint64_t length() const { return length_; }

  private:
    // Renders (out) or skips (out == nullptr) up to n samples.
    std::size_t run(std::int16_t* out, std::size_t n);
    void restart();

    const std::vector<device::ToneCommand>& commands_;
    device::Synth synth_;
    std::uint64_t position_ = 0;
    std::size_t next_ = 0;  // the next command to apply
    bool released_ = false; // every command applied and the release begun
    std::uint64_t length_ = 0;
};

} // namespace qvlib
