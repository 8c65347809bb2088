#include "tools/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace musictext {

namespace {

void report(const std::string& tool, const std::string& what, const std::string& path) {
    std::fprintf(stderr, "%s: %s '%s': %s\n", tool.c_str(), what.c_str(), path.c_str(),
                 std::strerror(errno));
}

bool write_fd(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_all(const std::string& tool,
                                                  const std::string& path) {
    const bool stdin_path = path == "-";
    int fd = stdin_path ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(tool, "cannot open", path);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            report(tool, "cannot read", stdin_path ? "standard input" : path);
            if (!stdin_path) ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        data.insert(data.end(), buf, buf + r);
    }
    if (!stdin_path && ::close(fd) != 0) {
        report(tool, "cannot close", path);
        return std::nullopt;
    }
    return data;
}

bool write_all(const std::string& tool, const std::string& path,
               const std::vector<std::uint8_t>& bytes) {
    if (path == "-") {
        if (!write_fd(STDOUT_FILENO, bytes)) {
            report(tool, "cannot write", "standard output");
            return false;
        }
        return true;
    }
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        report(tool, "cannot create a temporary file for", path);
        return false;
    }
    // mkstemp makes the file private; a music file is an ordinary document.
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = true;
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        report(tool, "cannot set the permissions of", temp);
        ok = false;
    }
    if (ok && !write_fd(fd, bytes)) {
        report(tool, "cannot write", temp);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        report(tool, "cannot close", temp);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        report(tool, "cannot rename the temporary file to", path);
        ok = false;
    }
    if (!ok && ::unlink(temp.c_str()) != 0 && errno != ENOENT) report(tool, "cannot remove", temp);
    return ok;
}

} // namespace musictext
