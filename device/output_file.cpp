#include "device/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace device {

int open_output(const std::string& path, OutputUse use, std::string& error) {
    // Without O_NONBLOCK a FIFO with no reader would block the open for ever.
    // A replaced file is emptied by ftruncate below, and only when it holds something:
    // ext4 flushes a file to disk at its close once it has been truncated (O_TRUNC
    // included, even of an empty file), a wait of milliseconds for a fresh file.
    const int flags = O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (use == OutputUse::replace ? O_RDWR : O_WRONLY | O_APPEND);
    int fd;
    do
        fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO that nobody reads: the same refusal as one that somebody reads.
        error = errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return -1;
    }
    auto refuse = [&](const char* why) {
        error = why;
        ::close(fd);
        return -1;
    };
    struct stat st;
    if (fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    bool fits = S_ISREG(st.st_mode) || (use == OutputUse::append && S_ISCHR(st.st_mode));
    if (!fits) return refuse("not a regular file");
    if (use == OutputUse::replace && st.st_size > 0 && ftruncate(fd, 0) != 0)
        return refuse(std::strerror(errno));
    // Writes come from threads of their own, which may wait.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) return refuse(std::strerror(errno));
    return fd;
}

} // namespace device
