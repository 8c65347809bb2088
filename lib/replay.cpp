/*
 * Applies the tone commands to a generator as their frames come up and takes the sound between
 * them. Rendering, seeking and measuring the length share one loop, so all three stop at the same
 * frame. The constructor runs that loop silently to the end, then restarts; seeking backwards also
 * restarts and skips forward.
 */
#include "lib/replay.h"

#include <algorithm>

namespace qvlib {

Replay::Replay(const std::vector<device::ToneCommand>& commands, int rate)
    : commands_(commands), synth_(rate) {
    run(nullptr, SIZE_MAX);
    length_ = position_;
    restart();
}

void Replay::restart() {
    synth_ = device::Synth(synth_.rate());
    position_ = 0;
    next_ = 0;
    released_ = false;
}

std::size_t Replay::run(std::int16_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        while (next_ < commands_.size() && frame_of(commands_[next_].tick) <= position_)
            synth_.apply(commands_[next_++]);
        if (next_ == commands_.size() && !released_) {
            // Where the last command sounds the rest fades out, as at the end of a render.
            synth_.release_all();
            released_ = true;
        }
        std::size_t k;
        if (released_) {
            // The sound ends on the first silent sample boundary.
            if (synth_.silent()) break;
            k = 1;
        } else {
            // Up to the next command or the end of the request. Every command due has been applied
            // and one is still left, so k is at least 1.
            k = static_cast<std::size_t>(
                std::min<std::uint64_t>(n - done, frame_of(commands_[next_].tick) - position_));
        }
        if (out)
            synth_.render(out + done, k);
        else
            synth_.skip(k);
        position_ += k;
        done += k;
    }
    return done;
}

std::size_t Replay::render(std::int16_t* out, std::size_t n) {
    return run(out, n);
}

void Replay::seek(std::uint64_t to) {
    if (to < position_) restart();
    run(nullptr, static_cast<std::size_t>(to - position_));
}

} // namespace qvlib
