/*
 * Drives a parallel port through the Linux ppdev device: open claims it, the three register calls
 * each make one ioctl, and the destructor releases and closes it. A port that could not be opened
 * or claimed is still an object, on which status reads give 0 and writes do nothing. Failures are
 * told to the user, never returned.
 */
#include "host/ppdev_port.h"

#include "platform/device_protocol.h"
#include "platform/quote.h"
#include "platform/tell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host {

// Looks up the port's I/O address under the last part of the path, so /dev/parport0 is searched
// for as parport0. If the file is missing, or its first number is 0 or above 0xFFFF, the usual
// LPT1 address is used.
std::uint16_t PpdevPort::base_address_of(const std::string& path, const std::string& proc_root) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::ifstream f(proc_root + "/sys/dev/parport/" + name + "/base-addr");
    unsigned long base = 0;
    if (f >> base && base > 0 && base <= 0xFFFF) return static_cast<std::uint16_t>(base);
    return platform::LPT1_BASE;
}

std::unique_ptr<PpdevPort> PpdevPort::open(const std::string& path) {
    std::unique_ptr<PpdevPort> p(new PpdevPort());
    p->path_ = path;
    int fd;
    do
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        platform::tell("cannot open the printer port %s: %s",
                       platform::quote_for_message(path).c_str(), std::strerror(errno));
        return p;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        platform::tell("cannot claim the printer port %s: %s",
                       platform::quote_for_message(path).c_str(), std::strerror(errno));
        ::close(fd);
        return p;
    }
    // Set only after both the open and the claim have worked, so the destructor never releases a
    // port that was not claimed.
    p->fd_ = fd;
    p->base_ = base_address_of(path);
    return p;
}

PpdevPort::~PpdevPort() {
    if (fd_ < 0) return;
    // The release needs the descriptor, so it has to come before the close.
    if (ioctl(fd_, PPRELEASE) != 0)
        platform::tell("cannot release the printer port %s: %s",
                       platform::quote_for_message(path_).c_str(), std::strerror(errno));
    if (::close(fd_) != 0)
        platform::tell("cannot close the printer port %s: %s",
                       platform::quote_for_message(path_).c_str(), std::strerror(errno));
}

// The link polls thousands of times a tick: a failing port is told once, not each time.
void PpdevPort::report(const char* what, int err) {
    // This early return spares the quoting below; tell_once is handed the same flag.
    if (reported_.load(std::memory_order_relaxed)) return; // nothing built at every poll
    platform::tell_once(reported_, "printer port %s: cannot %s: %s",
                        platform::quote_for_message(path_).c_str(), what, std::strerror(err));
}

std::uint8_t PpdevPort::read_status() {
    unsigned char v = 0;
    if (fd_ < 0) return 0;
    if (ioctl(fd_, PPRSTATUS, &v) != 0) {
        report("read the status", errno);
        return 0; // never ready: the link gives up with its own code
    }
    return v;
}

void PpdevPort::write_data(std::uint8_t v) {
    // The ioctl takes the address of the byte, not its value.
    unsigned char b = v;
    if (fd_ >= 0 && ioctl(fd_, PPWDATA, &b) != 0) report("write the data", errno);
}

void PpdevPort::write_control(std::uint8_t v) {
    unsigned char b = v;
    if (fd_ >= 0 && ioctl(fd_, PPWCONTROL, &b) != 0) report("write the control", errno);
}

} // namespace host
