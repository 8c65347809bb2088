// The sound device as the link sees it, emulated: the handshake on status bit 6 and the
// strobe, the note-on and note-off commands, and a log of the bytes taken per tick.
#pragma once

#include "device/sound.h"
#include "host/host_config.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace device {

class EmulatedDevice : public platform::Port {
  public:
    static constexpr std::uint16_t BASE = 0x378;

    // late_reads: for the late mode, the status read of each ready wait that first shows
    // ready. sound may be null (silent). log_path: "" for no log; otherwise lines are
    // appended to that file, and a file that cannot be opened is told on standard error.
    EmulatedDevice(platform::DeviceMode mode, std::uint32_t late_reads, Sound* sound,
                   const std::string& log_path);
    ~EmulatedDevice() override;
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    std::uint16_t base() const override { return BASE; }
    std::uint8_t read_status() override;
    void write_data(std::uint8_t v) override;
    void write_control(std::uint8_t v) override;
    void interrupts_off() override;

    // Ends the open log line and writes the log out. Safe from any thread.
    void flush_log();

  private:
    void take(std::uint8_t b);
    void log_byte(std::uint32_t tick, std::uint8_t b);
    void decode(std::uint32_t tick, std::uint8_t b);
    void log_failed(const char* what);

    const platform::DeviceMode mode_;
    const std::uint32_t late_reads_;
    Sound* const sound_;

    // The handshake; touched only by the link, one packet at a time.
    std::uint8_t data_ = 0;
    bool strobe_ = false;
    bool taken_ = false;           // took the byte of this strobe: bit 6 is 0 until it ends
    std::uint32_t wait_reads_ = 0; // status reads in the current ready wait

    // The command being received and the log: also reached by flush_log.
    std::mutex mu_;
    std::uint8_t cmd_[4] = {};
    int cmd_len_ = 0, cmd_need_ = 0;
    std::FILE* log_ = nullptr;
    std::string log_path_;
    bool line_open_ = false;
    std::uint32_t line_tick_ = 0;
    bool log_error_told_ = false;
};

} // namespace device
