#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

int file_open(const char* name) {
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int file_read(int handle, std::uint8_t* buf, int n) {
    int total = 0;
    while (total < n) {
        ssize_t r = ::read(handle, buf + total, static_cast<std::size_t>(n - total));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        total += static_cast<int>(r);
    }
    return total;
}

void file_close(int handle) {
    ::close(handle);
}

} // namespace platform
