// Reading and writing whole files for the music tools.
#include "tools/file_io.h"

#include <cerrno>
#include <climits>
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

// Where a chain of symbolic links starting at `path` ends, and what stands there: false
// with errno set when it cannot be followed. `exists` is false for a name still free (a
// dangling link leads to one).
bool follow_links(std::string& path, struct stat& st, bool& exists) {
    for (int hops = 0;; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return true;
        }
        if (hops == 40) { // as the kernel counts
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0) return false;
        if (n == static_cast<ssize_t>(sizeof link - 1)) { // perhaps cut short
            errno = ENAMETOOLONG;
            return false;
        }
        link[n] = '\0';
        if (link[0] == '/') {
            path = link;
        } else {
            // Relative to the directory that holds the link.
            std::size_t slash = path.rfind('/');
            path =
                slash == std::string::npos ? std::string(link) : path.substr(0, slash + 1) + link;
        }
    }
}

// The safe replace: a private temporary file beside `target`, renamed over it once whole.
bool replace_file(const std::string& tool, const std::string& shown, const std::string& target,
                  mode_t mode, const std::vector<std::uint8_t>& bytes) {
    std::string temp = target + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        report(tool, "cannot create a temporary file for", shown);
        return false;
    }
    bool ok = true;
    if (::fchmod(fd, mode) != 0) {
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
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        report(tool, "cannot rename the temporary file to", shown);
        ok = false;
    }
    if (!ok && ::unlink(temp.c_str()) != 0 && errno != ENOENT) report(tool, "cannot remove", temp);
    return ok;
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
    std::string target = path;
    struct stat st {};
    bool exists = false;
    if (!follow_links(target, st, exists)) {
        report(tool, "cannot follow", path);
        return false;
    }
    // A new file is an ordinary document; an existing one keeps its permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!exists) return replace_file(tool, path, target, 0666 & ~mask, bytes);
    if (S_ISREG(st.st_mode)) return replace_file(tool, path, target, st.st_mode & 0777, bytes);

    // A device or a FIFO: written where it stands, as a redirection would.
    int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report(tool, "cannot open", path);
        return false;
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        report(tool, "cannot examine", path);
        ::close(fd);
        return false;
    }
    if (S_ISREG(now.st_mode)) {
        // It became a regular file since it was looked at: replace it whole after all.
        ::close(fd);
        return replace_file(tool, path, target, now.st_mode & 0777, bytes);
    }
    bool ok = write_fd(fd, bytes);
    if (!ok) report(tool, "cannot write", path);
    if (::close(fd) != 0 && ok) {
        report(tool, "cannot close", path);
        ok = false;
    }
    return ok;
}

} // namespace musictext
