#include "host/standard_fds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace host {

bool hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself, as every lower one is open. Opened
        // read-only either way: input reads as empty, output cannot be written.
        int got;
        do
            got = open("/dev/null", O_RDONLY);
        while (got < 0 && errno == EINTR);
        if (got != fd) {
            if (got >= 0) close(got);
            return false;
        }
    }
    return true;
}

} // namespace host
