#include "host/host_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

int HostFiles::open(const char* name) {
    // Not waiting on a FIFO or a device put in the file's place after the directory
    // was read: only a regular file opens.
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    int fl = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 ||
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int HostFiles::read(int handle, std::uint8_t* buf, int n) {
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

void HostFiles::close(int handle) {
    ::close(handle);
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace host
