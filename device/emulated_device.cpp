#include "device/emulated_device.h"

#include <cerrno>
#include <cstring>

namespace device {

namespace {

constexpr std::uint8_t READY = 0x40;
constexpr std::uint8_t NOTE_ON_CMD = 0xD0;  // pitch, tag, 0
constexpr std::uint8_t NOTE_OFF_CMD = 0xD8; // pitch, tag

} // namespace

EmulatedDevice::EmulatedDevice(platform::DeviceMode mode, std::uint32_t late_reads, Sound* sound,
                               const std::string& log_path)
    : mode_(mode), late_reads_(late_reads == 0 ? 1 : late_reads), sound_(sound),
      log_path_(log_path) {
    if (log_path.empty()) return;
    log_ = std::fopen(log_path.c_str(), "a");
    if (!log_)
        std::fprintf(stderr, "quorvelandine: cannot open the device log %s: %s\n", log_path.c_str(),
                     std::strerror(errno));
}

EmulatedDevice::~EmulatedDevice() {
    flush_log();
    std::lock_guard<std::mutex> lock(mu_);
    if (log_ && std::fclose(log_) != 0) log_failed("close");
    log_ = nullptr;
}

std::uint8_t EmulatedDevice::read_status() {
    switch (mode_) {
    case platform::DeviceMode::dead:
        return 0;
    case platform::DeviceMode::stuck:
        return READY;
    case platform::DeviceMode::late:
        if (strobe_) return taken_ ? 0 : READY;
        if (wait_reads_ < late_reads_) ++wait_reads_;
        return wait_reads_ >= late_reads_ ? READY : 0;
    case platform::DeviceMode::normal:
        break;
    }
    return (strobe_ && taken_) ? 0 : READY;
}

void EmulatedDevice::write_data(std::uint8_t v) {
    data_ = v;
}

void EmulatedDevice::write_control(std::uint8_t v) {
    bool on = v & 1;
    if (on && !strobe_) {
        strobe_ = true;
        // A device that shows ready takes the byte on the strobe.
        bool ready = mode_ == platform::DeviceMode::normal ||
                     (mode_ == platform::DeviceMode::late && wait_reads_ >= late_reads_);
        if (ready) {
            taken_ = true;
            take(data_);
        }
    } else if (!on && strobe_) {
        strobe_ = false;
        taken_ = false;
        wait_reads_ = 0; // the next byte's ready wait begins
    }
}

void EmulatedDevice::interrupts_off() {
    // A packet begins: its first byte's ready wait counts from here, even when the last
    // packet gave up waiting.
    if (!strobe_) wait_reads_ = 0;
}

void EmulatedDevice::take(std::uint8_t b) {
    std::uint32_t tick = platform::current_tick();
    std::lock_guard<std::mutex> lock(mu_);
    log_byte(tick, b);
    decode(tick, b);
}

void EmulatedDevice::log_byte(std::uint32_t tick, std::uint8_t b) {
    if (!log_) return;
    int r = 0;
    if (!line_open_ || tick != line_tick_) {
        if (line_open_) r = std::fputc('\n', log_) == EOF ? -1 : 0;
        if (r >= 0)
            r = std::fprintf(log_, "%lu %llu:", static_cast<unsigned long>(tick),
                             static_cast<unsigned long long>(platform::tick_began_usec()));
        line_open_ = true;
        line_tick_ = tick;
    }
    if (r >= 0) r = std::fprintf(log_, " %02X", b);
    if (r < 0) log_failed("write");
}

void EmulatedDevice::decode(std::uint32_t tick, std::uint8_t b) {
    if (cmd_need_ == 0) {
        if (b == NOTE_ON_CMD)
            cmd_need_ = 4;
        else if (b == NOTE_OFF_CMD)
            cmd_need_ = 3;
        else
            return; // not a command this device knows: dropped
        cmd_len_ = 0;
    }
    cmd_[cmd_len_++] = b;
    if (cmd_len_ < cmd_need_) return;
    cmd_need_ = 0;
    if (!sound_) return;
    auto pitch = static_cast<std::int8_t>(cmd_[1]);
    if (cmd_[0] == NOTE_ON_CMD)
        sound_->note_on(tick, pitch);
    else
        sound_->note_off(tick, pitch);
}

void EmulatedDevice::flush_log() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!log_) return;
    if (line_open_ && std::fputc('\n', log_) == EOF) log_failed("write");
    line_open_ = false;
    if (std::fflush(log_) != 0) log_failed("write");
}

void EmulatedDevice::log_failed(const char* what) {
    if (log_error_told_) return;
    log_error_told_ = true;
    std::fprintf(stderr, "quorvelandine: cannot %s the device log %s: %s\n", what,
                 log_path_.c_str(), std::strerror(errno));
}

} // namespace device
