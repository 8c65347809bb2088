// The sound device as the link sees it, emulated: the handshake on status bit 6 and the
// strobe, the note-on and note-off commands, and a log of the bytes taken per tick.
#pragma once

#include "device/device_mode.h"
#include "device/sound.h"
#include "platform/device_protocol.h"
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace device {

class EmulatedDevice : public platform::Port {
  public:
    static constexpr std::uint16_t BASE = platform::LPT1_BASE;

    // late_reads: for the late mode, the status read of each ready wait that first shows
    // ready. sound may be null (silent). log_path: "" for no log; otherwise lines are
    // appended to that file as they are complete, by a writer of their own, at least
    // every LOG_PERIOD_MS; log_error() says why a log could not be opened. ticks: the
    // tick source the player runs on, which stamps what the device takes (null: tick 0).
    EmulatedDevice(DeviceMode mode, std::uint32_t late_reads, Sound* sound,
                   const std::string& log_path, platform::TickSource* ticks);
    ~EmulatedDevice() override;
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    std::uint16_t base() const override { return BASE; }
    std::uint8_t read_status() override;
    void write_data(std::uint8_t v) override;
    void write_control(std::uint8_t v) override;
    void interrupts_off() override;

    // Where the notes go from now on; before the ticks start.
    void set_sound(Sound* sound) { sound_ = sound; }

    // Ends the open log line and writes the log out. Safe from any thread, while no tick
    // runs.
    void flush_log();

    // Why the log asked for could not be opened ("" when it could, or none was asked).
    const std::string& log_error() const { return log_error_; }
    // Writing the log failed while running (told once on standard error).
    bool log_failed() const { return log_failed_.load(); }

    static constexpr int LOG_PERIOD_MS = 250;

  private:
    static constexpr std::size_t LOG_BUFFER = 1 << 18;

    void take(std::uint8_t b);
    void log_byte(std::unique_lock<std::mutex>& lock, std::uint32_t tick, std::uint8_t b);
    void log_append(std::unique_lock<std::mutex>& lock, const char* s, std::size_t n);
    void decode(std::uint32_t tick, std::uint8_t b);
    // Writes out the complete lines; end_line: the open one too, as no tick runs.
    void drain(bool end_line);
    void write_out(const char* s, std::size_t n);
    void take_back_unended();
    void writer_main();

    const DeviceMode mode_;
    const std::uint32_t late_reads_;
    Sound* sound_;

    // The handshake; touched only by the link, one packet at a time.
    std::uint8_t data_ = 0;
    bool strobe_ = false;
    bool taken_ = false;           // took the byte of this strobe: bit 6 is 0 until it ends
    std::uint32_t wait_reads_ = 0; // status reads in the current ready wait

    // The command being received and the log's pending text: also reached by the writer.
    std::mutex mu_;
    std::condition_variable cv_; // room in pending_, work for the writer, or its end
    std::uint8_t cmd_[4] = {};
    int cmd_len_ = 0, cmd_need_ = 0;
    platform::TickSource* const ticks_;
    int log_fd_ = -1;
    std::string log_path_, log_error_;
    bool line_open_ = false;
    std::uint32_t line_tick_ = 0;
    char pending_[LOG_BUFFER];
    std::size_t pending_len_ = 0, complete_ = 0; // complete_: the end of the last whole line
    std::size_t unended_ = 0; // bytes written out since the last newline; under write_mu_
    bool quit_ = false;
    std::atomic<bool> log_failed_{false};
    std::mutex write_mu_; // keeps the writes in order; taken before mu_
    char out_[LOG_BUFFER];
    std::thread writer_;
};

} // namespace device
