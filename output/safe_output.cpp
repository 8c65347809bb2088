#include "output/safe_output.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <unistd.h>

namespace output {

namespace {

// The hidden part files not yet put in place or dropped, for a break to take away.
std::mutex parts_mu;
constexpr int PART_SLOTS = 8;
std::string parts[PART_SLOTS]; // "" for a free slot; under parts_mu

// Keeps name among the parts; the slot, or -1 when all are taken (then a break cannot
// take it away, but nothing else changes). Under parts_mu.
int keep_part(const std::string& name) {
    for (int i = 0; i < PART_SLOTS; ++i)
        if (parts[i].empty()) {
            parts[i] = name;
            return i;
        }
    return -1;
}

std::string why(int e) {
    return std::strerror(e);
}

bool retry(int r) {
    return r < 0 && errno == EINTR;
}

void close_quietly(int fd) {
    if (fd > STDERR_FILENO) ::close(fd);
}

// Where a chain of symbolic links starting at path ends: false with errno set when it
// cannot be followed. A dangling link leads to the name it names.
bool follow_links(std::string& path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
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
        std::size_t slash = path.rfind('/');
        // Relative to the directory that holds the link.
        path = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                            : path.substr(0, slash + 1) + link;
    }
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The hidden name beside target: a leading dot and no extension of target's, so that
// neither a listing nor a pattern such as *.wav takes it for the output.
std::string hidden_beside(const std::string& target) {
    std::string dir = directory_of(target);
    std::size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::size_t dot = base.find('.', 1);
    if (dot != std::string::npos) base.erase(dot);
    if (base.size() > 100) base.resize(100); // the name stays well inside NAME_MAX
    return dir + "/." + base + "-part-XXXXXX";
}

// Unnamed files need the kernel's link of a descriptor to its file to be given a name.
bool unnamed_files_can_be_named() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

// The file system has no unnamed files: fall back on a hidden name.
bool no_unnamed_files(int e) {
    return e == EOPNOTSUPP || e == EISDIR || e == EINVAL;
}

// Fills the X's that end name with letters and digits drawn at random.
bool draw_name(std::string& name) {
    static constexpr char ALPHABET[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char r[6];
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return false;
    for (std::size_t i = 0; i < sizeof r; ++i)
        name[name.size() - sizeof r + i] = ALPHABET[r[i] % (sizeof ALPHABET - 1)];
    return true;
}

int new_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

bool write_whole(int fd, const char* b, std::size_t n, int& error) {
    while (n > 0) {
        ssize_t w = ::write(fd, b, n);
        if (retry(static_cast<int>(w))) continue;
        if (w <= 0) {
            error = w < 0 ? errno : EIO;
            return false;
        }
        b += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

SafeOutput::~SafeOutput() {
    abandon();
}

bool SafeOutput::open(const std::string& path, Options options, std::string& error) {
    options_ = options;
    if (path == "-") {
        stream_fd_ = STDOUT_FILENO;
        return options_.seekable ? open_scratch(error) : (fd_ = stream_fd_, true);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = why(errno);
            return false;
        }
        std::string target = path;
        if (!follow_links(target)) {
            error = why(errno);
            return false;
        }
        return open_file(target, nullptr, error);
    }
    if (S_ISDIR(st.st_mode)) {
        error = why(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Without O_NONBLOCK a FIFO that nobody reads blocks the open.
        int fd;
        do
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (retry(fd));
        if (fd < 0 && errno == ENXIO && options_.wait_for_reader) {
            do
                fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            while (retry(fd));
        }
        if (fd < 0) {
            error = errno == ENXIO ? "a FIFO that nobody reads" : why(errno);
            return false;
        }
        int fl = ::fcntl(fd, F_GETFL);
        if (::fstat(fd, &st) != 0 || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
            error = why(errno);
            ::close(fd);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            stream_fd_ = fd;
            return options_.seekable ? open_scratch(error) : (fd_ = stream_fd_, true);
        }
        ::close(fd); // it became a regular file since it was looked at: replaced after all
    }
    std::string target = path;
    if (!follow_links(target)) {
        error = why(errno);
        return false;
    }
    return open_file(target, &st, error);
}

bool SafeOutput::open_file(const std::string& target, const struct stat* old, std::string& error) {
    target_ = target;
    // A new file is an ordinary document; one that is replaced keeps its permissions.
    const int mode = old ? static_cast<int>(old->st_mode & 07777) : new_mode();
    if (options_.unnamed && unnamed_files_can_be_named()) {
        int fd;
        do
            fd = ::open(directory_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        while (retry(fd));
        if (fd >= 0) {
            if (old && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
                error = "cannot give it the permissions of the old file: " + why(errno);
                ::close(fd);
                return false;
            }
            fd_ = fd;
            return true;
        }
        if (!no_unnamed_files(errno)) {
            error = why(errno);
            return false;
        }
    }
    std::string part = hidden_beside(target);
    int fd, e = 0;
    {
        // Made and listed for a break in one step: a break in between would leave it.
        std::lock_guard<std::mutex> lock(parts_mu);
        fd = ::mkostemp(part.data(), O_CLOEXEC);
        e = errno;
        if (fd >= 0) part_slot_ = keep_part(part);
    }
    if (fd < 0) {
        error = why(e);
        return false;
    }
    part_ = part;
    fd_ = fd;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        error = "cannot set its permissions: " + why(errno);
        abandon();
        return false;
    }
    return true;
}

// A scratch file for a stream that needs going back and forth: never given a name
// anyone can see, or one taken away again at once.
bool SafeOutput::open_scratch(std::string& error) {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    int fd;
    do
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    while (retry(fd));
    if (fd < 0 && no_unnamed_files(errno)) {
        std::string name = dir + "/.quorvelandine-part-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) {
        error = "cannot make a scratch file in " + dir + ": " + why(errno);
        abandon();
        return false;
    }
    fd_ = fd;
    return true;
}

bool SafeOutput::send_scratch(std::string& error) {
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t r = ::pread(fd_, buf, sizeof buf, at);
        if (retry(static_cast<int>(r))) continue;
        if (r < 0) {
            error = "cannot read back what was written: " + why(errno);
            return false;
        }
        if (r == 0) return true;
        int e = 0;
        if (!write_whole(stream_fd_, buf, static_cast<std::size_t>(r), e)) {
            error = why(e);
            return false;
        }
        at += r;
    }
}

bool SafeOutput::commit(std::string& error) {
    if (fd_ < 0) {
        error = "nothing to put in place";
        return false;
    }
    bool ok = true;
    if (is_stream()) {
        if (fd_ != stream_fd_) ok = send_scratch(error);
        if (stream_fd_ != STDOUT_FILENO && ::close(stream_fd_) != 0 && ok) {
            error = why(errno);
            ok = false;
        }
        if (fd_ != stream_fd_) ::close(fd_);
        fd_ = stream_fd_ = -1;
        return ok;
    }
    if (part_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // Straight to its name when that is free; otherwise by a hidden name renamed over
        // the old file, so the old one is there until the new one is whole.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) {
                error = why(errno);
                ok = false;
            } else {
                // A file system that flushes a file renamed over another (ext4 does) does
                // it in the rename, where a kill may leave the hidden name behind: the
                // writing is started here, before there is a name.
                ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                std::lock_guard<std::mutex> lock(parts_mu);
                for (int tries = 0; tries < 100; ++tries) {
                    std::string name = hidden_beside(target_);
                    if (!draw_name(name)) break;
                    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(),
                                 AT_SYMLINK_FOLLOW) == 0) {
                        part_ = name;
                        part_slot_ = keep_part(name);
                        break;
                    }
                    if (errno != EEXIST) break;
                }
                if (part_.empty()) {
                    error = why(errno);
                    ok = false;
                }
            }
        }
    }
    if (ok && !part_.empty()) {
        std::lock_guard<std::mutex> lock(parts_mu);
        if (::rename(part_.c_str(), target_.c_str()) != 0) {
            error = why(errno);
            ok = false;
        } else {
            forget_part();
        }
    }
    if (::close(fd_) != 0 && ok) {
        error = why(errno);
        ok = false;
    }
    fd_ = -1;
    if (!ok) abandon();
    return ok;
}

// Under parts_mu.
void SafeOutput::forget_part() {
    if (part_slot_ >= 0) parts[part_slot_].clear();
    part_slot_ = -1;
    part_.clear();
}

void SafeOutput::abandon() {
    if (!part_.empty()) {
        std::lock_guard<std::mutex> lock(parts_mu);
        ::unlink(part_.c_str());
        forget_part();
    }
    if (fd_ >= 0 && fd_ != stream_fd_) close_quietly(fd_);
    if (stream_fd_ >= 0) close_quietly(stream_fd_);
    fd_ = stream_fd_ = -1;
}

int open_appending(const std::string& path, std::string& error) {
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0666);
    while (retry(fd));
    if (fd < 0) {
        error = errno == ENXIO ? "a FIFO that nobody reads" : why(errno);
        return -1;
    }
    struct stat st;
    int fl = ::fcntl(fd, F_GETFL);
    const char* refused = nullptr;
    if (::fstat(fd, &st) != 0 || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)
        error = why(errno);
    else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        refused = "not a file, a device or a FIFO";
    if (refused) error = refused;
    if (refused || !error.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void remove_unfinished_outputs() {
    // Held from here on: the program is ending, and no part is made or put in place after.
    parts_mu.lock();
    for (std::string& p : parts)
        if (!p.empty()) {
            ::unlink(p.c_str());
            p.clear();
        }
}

bool is_terminal_output(const std::string& path) {
    return path == "-" && ::isatty(STDOUT_FILENO) == 1;
}

} // namespace output
