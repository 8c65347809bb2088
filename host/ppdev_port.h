// A real parallel port, driven through the Linux ppdev driver.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class PpdevPort : public platform::Port {
  public:
    // Opens and claims the port. When it cannot, says why in one line on standard error
    // and the port counts as absent (base 0).
    static std::unique_ptr<PpdevPort> open(const std::string& path);
    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    std::uint16_t base() const override { return base_; }
    std::uint8_t read_status() override;
    void write_data(std::uint8_t v) override;
    void write_control(std::uint8_t v) override;

    // The base address recorded for a port device (/dev/parportN) under /proc, else 378h.
    static std::uint16_t base_address_of(const std::string& path,
                                         const std::string& proc_root = "/proc");

  private:
    PpdevPort() = default;
    void report(const char* what, int err);

    int fd_ = -1;
    std::uint16_t base_ = 0;
    std::string path_;
    std::atomic<bool> reported_{false};
};

} // namespace host
