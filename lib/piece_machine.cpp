/*
 * Hands out the piece's bytes in order and runs each tick on the waiting thread, under the lock
 * that stopping and shutdown also take.
 */
#include "lib/piece_machine.h"

#include <algorithm>
#include <cstring>

namespace qvlib {

int OneFile::open(const char*) {
    at_ = 0;
    return 0;
}

int OneFile::read(int, std::uint8_t* buf, int n) {
    // A negative n counts as 0; with 10 bytes left, asking for 64 gives 10, then 0.
    std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n < 0 ? 0 : n), size_ - at_);
    if (k > 0) std::memcpy(buf, bytes_ + at_, k);
    at_ += k;
    return static_cast<int>(k);
}

void StepTicks::start(platform::TickHandler* h) {
    std::lock_guard<std::recursive_mutex> l(m_);
    handler_ = h;
}

void StepTicks::stop() {
    std::lock_guard<std::recursive_mutex> l(m_);
    handler_ = nullptr;
}

void StepTicks::wait(int) {
    // Recursive, so the handler may itself call stop() in mid-tick.
    std::lock_guard<std::recursive_mutex> l(m_);
    if (!handler_ || down_) return;
    if (usec_) began_ = usec_();
    ++count_;
    handler_->tick();
}

void StepTicks::shutdown() {
    std::lock_guard<std::recursive_mutex> l(m_);
    down_ = true;
    if (usec_) began_ = usec_();
    // After 7 ticks, ticks() now reads 8 though no handler ran.
    ++count_;
}

} // namespace qvlib
