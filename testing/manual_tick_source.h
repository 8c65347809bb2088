// A tick source for tests that ticks only when told to.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

// Ticks happen when the test calls tick(), or when the main program waits for one.
class ManualTickSource : public platform::TickSource {
  public:
    platform::TickHandler* handler = nullptr;
    bool running = false;
    std::atomic<std::uint32_t> count{0}; // read by writers on threads of their own
    int starts = 0, stops = 0, chained = 0, eois = 0;
    std::vector<std::uint32_t> chained_at; // tick numbers of the previous handler's runs
    std::uint32_t max_waits = 100000;      // a watch loop that never ends fails the test

    void start(platform::TickHandler* h) override {
        handler = h;
        running = true;
        ++starts;
    }
    void stop() override {
        running = false;
        ++stops;
    }
    void wait(int) override {
        if (max_waits == 0) throw std::string("watch loop did not end");
        --max_waits;
        if (running) tick();
    }
    void tick() {
        ++count;
        if (handler) handler->tick();
    }
    std::uint32_t ticks() const override { return count; }
    void previous_handler() override {
        ++chained;
        chained_at.push_back(count);
    }
    void end_of_interrupt() override { ++eois; }
};

} // namespace fakes
