#include "device/emulated_device.h"

#include "output/safe_output.h"
#include "platform/device_protocol.h"
#include "platform/quote.h"
#include "platform/tell.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace device {

namespace {

using platform::CMD_NOTE_OFF;
using platform::CMD_NOTE_ON;
using platform::STATUS_READY;

} // namespace

EmulatedDevice::EmulatedDevice(DeviceMode mode, std::uint32_t late_reads, Sound* sound,
                               const std::string& log_path, platform::TickSource* ticks)
    : mode_(mode), late_reads_(late_reads == 0 ? 1 : late_reads), sound_(sound), ticks_(ticks),
      log_path_(log_path) {
    if (log_path.empty()) return;
    log_fd_ = output::open_appending(log_path, log_error_);
    if (log_fd_ < 0) return;
    try {
        writer_ = std::thread([this] { writer_main(); });
    } catch (const std::system_error& e) {
        log_error_ = std::string("cannot start its writer: ") + e.what();
        ::close(log_fd_);
        log_fd_ = -1;
    }
}

EmulatedDevice::~EmulatedDevice() {
    if (log_fd_ < 0) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        quit_ = true;
        cv_.notify_all();
    }
    writer_.join();
    flush_log();
    if (::close(log_fd_) != 0 && !log_failed_.exchange(true))
        platform::tell("cannot close the device log %s: %s",
                       platform::quote_for_message(log_path_).c_str(), std::strerror(errno));
}

std::uint8_t EmulatedDevice::read_status() {
    switch (mode_) {
    case DeviceMode::dead:
        return 0;
    case DeviceMode::stuck:
        return STATUS_READY;
    case DeviceMode::late:
        if (strobe_) return taken_ ? 0 : STATUS_READY;
        if (wait_reads_ < late_reads_) ++wait_reads_;
        return wait_reads_ >= late_reads_ ? STATUS_READY : 0;
    case DeviceMode::normal:
        break;
    }
    return (strobe_ && taken_) ? 0 : STATUS_READY;
}

void EmulatedDevice::write_data(std::uint8_t v) {
    data_ = v;
}

void EmulatedDevice::write_control(std::uint8_t v) {
    bool on = v & platform::CONTROL_STROBE;
    if (on && !strobe_) {
        strobe_ = true;
        // A device that shows ready takes the byte on the strobe.
        bool ready = mode_ == DeviceMode::normal ||
                     (mode_ == DeviceMode::late && wait_reads_ >= late_reads_);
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
    std::uint32_t tick = ticks_ ? ticks_->ticks() : 0;
    std::unique_lock<std::mutex> lock(mu_);
    log_byte(lock, tick, b);
    decode(tick, b);
}

void EmulatedDevice::log_byte(std::unique_lock<std::mutex>& lock, std::uint32_t tick,
                              std::uint8_t b) {
    if (log_fd_ < 0) return;
    char t[48];
    int n = 0;
    if (!line_open_ || tick != line_tick_) {
        if (line_open_) {
            log_append(lock, "\n", 1);
            complete_ = pending_len_;
        }
        n = std::snprintf(t, sizeof t, "%lu %llu:", static_cast<unsigned long>(tick),
                          static_cast<unsigned long long>(ticks_ ? ticks_->tick_began_usec() : 0));
        line_open_ = true;
        line_tick_ = tick;
    }
    n += std::snprintf(t + n, sizeof t - static_cast<std::size_t>(n), " %02X", b);
    log_append(lock, t, static_cast<std::size_t>(n));
}

// Under mu_. The writer makes room; only a log that cannot be written as fast as the
// ticks fill it makes a tick wait here, and one whose writes fail drops what it gets.
void EmulatedDevice::log_append(std::unique_lock<std::mutex>& lock, const char* s, std::size_t n) {
    while (LOG_BUFFER - pending_len_ < n + 1 && !log_failed_.load() && !quit_) {
        cv_.notify_all();
        cv_.wait(lock);
    }
    if (log_failed_.load() || LOG_BUFFER - pending_len_ < n + 1) return;
    std::memcpy(pending_ + pending_len_, s, n);
    pending_len_ += n;
    if (pending_len_ > LOG_BUFFER / 2) cv_.notify_all();
}

void EmulatedDevice::decode(std::uint32_t tick, std::uint8_t b) {
    if (cmd_need_ == 0) {
        if (b == CMD_NOTE_ON)
            cmd_need_ = 4;
        else if (b == CMD_NOTE_OFF)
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
    if (cmd_[0] == CMD_NOTE_ON)
        sound_->note_on(tick, pitch);
    else
        sound_->note_off(tick, pitch);
}

void EmulatedDevice::flush_log() {
    drain(true);
}

void EmulatedDevice::drain(bool end_line) {
    if (log_fd_ < 0) return;
    std::lock_guard<std::mutex> order(write_mu_);
    std::size_t n;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A later tick has begun, so the open line's tick is over: its line is whole.
        if (line_open_ && (end_line || (ticks_ && ticks_->ticks() != line_tick_))) {
            pending_[pending_len_++] = '\n'; // room for it is always kept
            line_open_ = false;
            complete_ = pending_len_;
        }
        n = complete_;
        // A single line longer than half the buffer goes out in pieces rather than stall.
        if (n == 0 && pending_len_ > LOG_BUFFER / 2) n = pending_len_;
        std::memcpy(out_, pending_, n);
        std::memmove(pending_, pending_ + n, pending_len_ - n);
        pending_len_ -= n;
        complete_ = complete_ > n ? complete_ - n : 0;
        cv_.notify_all();
    }
    write_out(out_, n);
}

// Under write_mu_. The log holds whole lines only: a write that fails part-way takes the
// start of a line it left behind back.
void EmulatedDevice::write_out(const char* s, std::size_t n) {
    while (n > 0 && !log_failed_.load()) {
        ssize_t w = ::write(log_fd_, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w > 0) {
            const char* nl =
                static_cast<const char*>(memrchr(s, '\n', static_cast<std::size_t>(w)));
            unended_ = nl ? static_cast<std::size_t>(s + w - nl - 1)
                          : unended_ + static_cast<std::size_t>(w);
        }
        if (w <= 0) {
            int e = w < 0 ? errno : EIO;
            take_back_unended();
            if (!log_failed_.exchange(true))
                platform::tell("cannot write the device log %s: %s; the rest of "
                               "the log is lost",
                               platform::quote_for_message(log_path_).c_str(), std::strerror(e));
            std::lock_guard<std::mutex> lock(mu_);
            cv_.notify_all(); // a tick waiting for room waits no more
            return;
        }
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The file's end is where this log's last write ended (a log shared with another run
// appends whole lines too).
void EmulatedDevice::take_back_unended() {
    struct stat st;
    if (unended_ == 0 || fstat(log_fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    off_t end = lseek(log_fd_, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(unended_) &&
        ftruncate(log_fd_, end - static_cast<off_t>(unended_)) == 0)
        unended_ = 0;
}

void EmulatedDevice::writer_main() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!quit_) {
        cv_.wait_for(lock, std::chrono::milliseconds(LOG_PERIOD_MS));
        if (quit_) break;
        lock.unlock();
        drain(false);
        lock.lock();
    }
}

} // namespace device
