// The machine one piece is played on inside the library: a console that keeps what the
// player writes, the piece's bytes as its one file, a tick clock of its own and a sound
// that keeps the device's tone commands. Each call of the player's path makes its own.
#pragma once

#include "device/sound.h"
#include "device/synth.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvlib {

// Collects what the player writes; every key it asks for is a space (so a listing shows
// what it offers on request) and none is ever waiting (so nothing cuts a piece short).
class Capture : public platform::Console {
  public:
    std::string out;
    void write(const char* b, std::size_t n) override { out.append(b, n); }
    int read_key() override { return ' '; }
    bool key_waiting() override { return false; }
};

// The piece's bytes as the one file there is.
class OneFile : public platform::Files {
  public:
    OneFile(const void* bytes, std::size_t size)
        : bytes_(static_cast<const std::uint8_t*>(bytes)), size_(size) {}
    int open(const char*) override;
    int read(int, std::uint8_t* buf, int n) override;
    void close(int) override {}

  private:
    const std::uint8_t* bytes_;
    std::size_t size_, at_ = 0;
};

// A tick clock of the piece's own: a tick whenever the player waits for one while the
// handler is hooked, so a piece plays in no time and every run gives the same ticks. A
// break may stop it from another thread (shutdown), after which no tick runs.
class StepTicks : public platform::TickSource {
  public:
    explicit StepTicks(std::uint64_t (*usec)()) : usec_(usec) {}
    void start(platform::TickHandler* h) override;
    void stop() override;
    void wait(int) override;
    std::uint32_t ticks() const override { return count_.load(); }
    void hold() override { m_.lock(); }
    void release() override { m_.unlock(); }
    std::uint64_t tick_began_usec() const override { return began_.load(); }
    // Waits for a tick being run; none runs after it. What is sent from then on (a
    // break's switch-off) belongs to the tick after the last one, as on a running clock.
    void shutdown();

  private:
    std::recursive_mutex m_;
    platform::TickHandler* handler_ = nullptr;
    bool down_ = false;
    std::atomic<std::uint32_t> count_{0}; // read by the log's writer
    std::atomic<std::uint64_t> began_{0};
    std::uint64_t (*const usec_)();
};

// The device's tone commands, kept.
class Recorder : public device::Sound {
  public:
    std::vector<device::ToneCommand> commands;
    void note_on(std::uint32_t tick, std::int8_t pitch) override {
        commands.push_back({tick, pitch, 1});
    }
    void note_off(std::uint32_t tick, std::int8_t pitch) override {
        commands.push_back({tick, pitch, 0});
    }
    void finish() override {}
};

} // namespace qvlib
