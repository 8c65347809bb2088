// The Linux tick source, keeping every tick's due and wake-up times (monotonic ns): for
// the tests of its grid and the benchmark of its lateness.
#pragma once

#include "host/tick_thread.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace fakes {

class TimedTickSource : public host::ThreadTickSource {
  public:
    using host::ThreadTickSource::ThreadTickSource;
    ~TimedTickSource() override { shutdown(); }

    // Copies of the times so far, in the order of the ticks.
    std::vector<std::int64_t> due() const {
        std::lock_guard<std::mutex> l(m_);
        return due_;
    }
    std::vector<std::int64_t> woke() const {
        std::lock_guard<std::mutex> l(m_);
        return woke_;
    }
    // Room for n ticks' times, so that keeping them allocates nothing on the tick thread.
    void reserve(std::size_t n) {
        std::lock_guard<std::mutex> l(m_);
        due_.reserve(n);
        woke_.reserve(n);
    }

  protected:
    void ticked(std::int64_t due, std::int64_t woke) override {
        std::lock_guard<std::mutex> l(m_);
        due_.push_back(due);
        woke_.push_back(woke);
    }

  private:
    mutable std::mutex m_;
    std::vector<std::int64_t> due_, woke_;
};

} // namespace fakes
