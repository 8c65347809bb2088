#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The files of the current directory, read whole through every interruption.
class SystemFiles : public Files {
  public:
    int open(const char* name) override {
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

    int read(int handle, std::uint8_t* buf, int n) override {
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

    void close(int handle) override { ::close(handle); }
};

SystemFiles system_files;
Files* the_files = &system_files;

} // namespace

void set_files(Files* f) {
    the_files = f ? f : &system_files;
}

int file_open(const char* name) {
    return the_files->open(name);
}
int file_read(int handle, std::uint8_t* buf, int n) {
    return the_files->read(handle, buf, n);
}
void file_close(int handle) {
    the_files->close(handle);
}

} // namespace platform
