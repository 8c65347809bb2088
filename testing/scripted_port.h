// A printer port for tests: a device whose answers are scripted per wait, and a record
// of every register operation in order.
#pragma once

#include "platform/device_protocol.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakes {

class ScriptedPort : public platform::Port {
  public:
    // Status read (1-based, within a wait) on which the device shows ready / takes the
    // byte; 0: never. Called with the number of the wait, 0 for the first of the run.
    std::function<int(int)> ready_on = [](int) { return 1; };
    std::function<int(int)> ack_on = [](int) { return 1; };
    std::uint16_t base_address = platform::LPT1_BASE;

    std::string ops;                       // R read, D data, C control, [ off, ] on
    std::vector<std::uint8_t> taken;       // data bytes present at each strobe
    std::uint8_t data = 0, control = 0xC4; // what the system left in the register

    std::uint16_t base() const override { return base_address; }
    std::uint8_t read_status() override {
        ops += 'R';
        ++reads;
        if (strobed) {
            int n = ack_on(ack_wait);
            return (n != 0 && reads >= n) ? 0x00 : platform::STATUS_READY;
        }
        int n = ready_on(ready_wait);
        return (n != 0 && reads >= n) ? platform::STATUS_READY : 0x00;
    }
    void write_data(std::uint8_t v) override {
        ops += 'D';
        data = v;
    }
    void write_control(std::uint8_t v) override {
        ops += 'C';
        if (v & platform::CONTROL_STROBE && !strobed) {
            taken.push_back(data);
            strobed = true;
            reads = 0;
        } else if (!(v & platform::CONTROL_STROBE) && strobed) {
            strobed = false;
            ++ack_wait;
            ++ready_wait;
            reads = 0;
        }
        control = v;
    }
    void interrupts_off() override {
        ops += '[';
        // A packet begins: its first byte's ready wait is a new wait.
        if (!strobed && reads != 0) ++ready_wait;
        reads = 0;
    }
    void interrupts_on() override { ops += ']'; }

  private:
    bool strobed = false;
    int reads = 0;
    int ready_wait = 0, ack_wait = 0;
};

} // namespace fakes
