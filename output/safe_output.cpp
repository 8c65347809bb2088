#include "output/safe_output.h"

#include "platform/quote.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace output {

namespace {

// The hidden part files not yet put in place or dropped, for a break to take away. Plain
// arrays, which nothing destroys: a break may take them away while the program exits.
std::mutex parts_mu;
constexpr int PART_SLOTS = 8;
char parts[PART_SLOTS][PATH_MAX]; // "" for a free slot; under parts_mu

// Keeps name among the parts; the slot, or -1 when all are taken (then a break cannot
// take it away, but nothing else changes). Under parts_mu.
int keep_part(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < PART_SLOTS; ++i)
        if (parts[i][0] == '\0') {
            std::memcpy(parts[i], name.c_str(), name.size() + 1);
            return i;
        }
    return -1;
}

bool is_our_part(const std::string& name) {
    std::lock_guard<std::mutex> lock(parts_mu);
    for (const char* p : parts)
        if (name == p) return true;
    return false;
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

std::string last_part(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr char PART_MARK[] = "-part-";
constexpr std::size_t DRAWN = 6; // the X's of mkostemp

// The hidden name beside target: a leading dot and no extension of target's, so that
// neither a listing nor a pattern such as *.wav takes it for the output.
std::string hidden_beside(const std::string& target) {
    std::string base = last_part(target);
    std::size_t dot = base.find('.', 1);
    if (dot != std::string::npos) base.erase(dot);
    if (base.size() > 100) base.resize(100); // the name stays well inside NAME_MAX
    return directory_of(target) + "/." + base + PART_MARK + std::string(DRAWN, 'X');
}

constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Whether name has the form of hidden_beside()'s names once drawn: .BASE-part-XXXXXX.
bool is_part_name(const char* name) {
    const std::size_t n = std::strlen(name), mark = sizeof PART_MARK - 1;
    if (name[0] != '.' || n < 2 + mark + DRAWN) return false;
    if (std::memcmp(name + n - DRAWN - mark, PART_MARK, mark) != 0) return false;
    for (std::size_t i = n - DRAWN; i < n; ++i)
        if (std::strchr(ALPHABET, name[i]) == nullptr) return false;
    return true;
}

// A writer holds its part file locked for as long as it lives (the lock goes with its
// last descriptor, however it ends), so a part that can be locked was left by one that
// was killed between naming it and putting it in place: it is removed. Best effort: a
// part that cannot be opened, locked or removed stays.
void remove_stale_parts(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if ((e->d_type != DT_REG && e->d_type != DT_UNKNOWN) || !is_part_name(e->d_name)) continue;
        if (is_our_part(dir + "/" + e->d_name)) continue; // where locks are the process's
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(dfd, e->d_name, O_RDONLY | flags);
        if (fd < 0 && errno == EACCES) fd = ::openat(dfd, e->d_name, O_WRONLY | flags);
        if (fd < 0) continue;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(dfd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

// A lock that cannot be had (a file system without locks) only means that a part left
// by a kill is never taken for stale.
void hold_while_alive(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
    }
}

// The last word on a name that open() could not open: a socket, or a FIFO nobody reads.
std::string not_opened(const std::string& path, int e) {
    struct stat st;
    if (e == ENXIO && ::stat(path.c_str(), &st) == 0) {
        if (S_ISSOCK(st.st_mode)) return "a socket";
        if (S_ISFIFO(st.st_mode)) return "a FIFO that nobody reads";
    }
    return why(e);
}

// A directory that takes no new file, where the file in it may still be written.
bool directory_refuses(int e) {
    return e == EACCES || e == EPERM || e == EROFS;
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
    unsigned char r[DRAWN];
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
        return open_file(target, nullptr, -1, error);
    }
    if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? why(EISDIR) : "a socket";
        return false;
    }
    // Opened for writing as a redirection opens it, but not emptied: what a shell would
    // refuse is refused with its reason. Without O_NONBLOCK a FIFO that nobody reads
    // blocks the open.
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (retry(fd));
    if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode) && options_.wait_for_reader) {
        do
            fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (retry(fd));
    }
    if (fd < 0) {
        error = not_opened(path, errno);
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
    std::string target = path;
    if (!follow_links(target)) {
        error = why(errno);
        ::close(fd);
        return false;
    }
    return open_file(target, &st, fd, error);
}

// The new file beside target_ (unnamed, or by a hidden name), locked and in fd_; false
// with e set when the directory takes none.
bool SafeOutput::make_beside(int& e) {
    if (options_.unnamed && unnamed_files_can_be_named()) {
        int fd;
        do
            fd = ::open(directory_of(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        while (retry(fd));
        if (fd >= 0) {
            hold_while_alive(fd);
            fd_ = fd;
            return true;
        }
        e = errno;
        if (!no_unnamed_files(e)) return false;
    }
    std::string part = hidden_beside(target_);
    // Made, locked and listed for a break in one step: a break in between would leave it.
    std::lock_guard<std::mutex> lock(parts_mu);
    int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0) {
        e = errno;
        return false;
    }
    hold_while_alive(fd);
    part_slot_ = keep_part(part);
    part_ = part;
    fd_ = fd;
    return true;
}

// The new file takes the owner and group of the old one (as root, or a group of one's
// own); false when it cannot.
bool SafeOutput::keep_owner(const struct stat& old, std::string& error) {
    struct stat now;
    if (::fstat(fd_, &now) != 0) {
        error = why(errno);
        return false;
    }
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
    if (::fchown(fd_, old.st_uid, old.st_gid) == 0) return true;
    if (errno != EPERM) error = "cannot give it the owner of the old file: " + why(errno);
    return false;
}

bool SafeOutput::open_file(const std::string& target, const struct stat* old, int old_fd,
                           std::string& error) {
    target_ = target;
    in_place_fd_ = old_fd;
    remove_stale_parts(directory_of(target));
    // Written in place (into a scratch file until the commit) where a new file would not
    // be the old one: a file with other names, so that every name keeps it; one in a
    // directory that takes no new file; one whose owner a new file cannot have.
    if (old && old->st_nlink > 1) return open_scratch(error);
    int e = 0;
    if (!make_beside(e)) {
        if (old && directory_refuses(e)) return open_scratch(error);
        error = why(e);
        abandon();
        return false;
    }
    if (old) {
        if (!keep_owner(*old, error)) {
            if (!error.empty()) {
                abandon();
                return false;
            }
            drop_new();
            return open_scratch(error);
        }
        ::close(in_place_fd_);
        in_place_fd_ = -1;
    }
    // A new file is an ordinary document; one that is replaced keeps its mode (set after
    // the owner, which takes the set-user and set-group bits away).
    const int mode = old ? static_cast<int>(old->st_mode & 07777) : new_mode();
    if ((old || !part_.empty()) && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        error = "cannot give it the permissions of the old file: " + why(errno);
        abandon();
        return false;
    }
    return true;
}

// Drops the new file made beside the target, keeping the rest.
void SafeOutput::drop_new() {
    if (!part_.empty()) {
        std::lock_guard<std::mutex> lock(parts_mu);
        ::unlink(part_.c_str());
        forget_part();
    }
    ::close(fd_);
    fd_ = -1;
}

// A scratch file for a stream that needs going back and forth, or for a file written in
// place at the commit: never given a name anyone can see, or one taken away again at once.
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

// Sends what the scratch file holds to `to`, from where `to` stands; sent counts it.
bool SafeOutput::send_scratch(int to, off_t& sent, std::string& error) {
    char buf[65536];
    for (sent = 0;;) {
        ssize_t r = ::pread(fd_, buf, sizeof buf, sent);
        if (retry(static_cast<int>(r))) continue;
        if (r < 0) {
            error = "cannot read back what was written: " + why(errno);
            return false;
        }
        if (r == 0) return true;
        int e = 0;
        if (!write_whole(to, buf, static_cast<std::size_t>(r), e)) {
            error = why(e);
            return false;
        }
        sent += r;
    }
}

bool SafeOutput::commit(std::string& error) {
    if (fd_ < 0) {
        error = "nothing to put in place";
        return false;
    }
    bool ok = true;
    off_t sent = 0;
    if (is_stream()) {
        if (fd_ != stream_fd_) ok = send_scratch(stream_fd_, sent, error);
        if (stream_fd_ != STDOUT_FILENO && ::close(stream_fd_) != 0 && ok) {
            error = why(errno);
            ok = false;
        }
        if (fd_ != stream_fd_) ::close(fd_);
        fd_ = stream_fd_ = -1;
        return ok;
    }
    if (in_place_fd_ >= 0) {
        // Over the old bytes, then cut to length: a new file no longer than the old one
        // needs no more room. A break waits until it is whole.
        std::lock_guard<std::mutex> lock(parts_mu);
        ok = send_scratch(in_place_fd_, sent, error);
        if (ok && ::ftruncate(in_place_fd_, sent) != 0) {
            error = why(errno);
            ok = false;
        }
        if (::close(in_place_fd_) != 0 && ok) {
            error = why(errno);
            ok = false;
        }
        ::close(fd_);
        fd_ = in_place_fd_ = -1;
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
    if (part_slot_ >= 0) parts[part_slot_][0] = '\0';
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
    if (in_place_fd_ >= 0) close_quietly(in_place_fd_);
    fd_ = stream_fd_ = in_place_fd_ = -1;
}

int open_appending(const std::string& path, std::string& error) {
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0666);
    while (retry(fd));
    if (fd < 0) {
        error = not_opened(path, errno);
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

std::optional<Place> output_place(const std::string& path) {
    if (path == "-") return std::nullopt;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return Place{st.st_dev, st.st_ino, ""};
    if (errno != ENOENT) return std::nullopt;
    std::string target = path;
    if (!follow_links(target) || ::stat(directory_of(target).c_str(), &st) != 0)
        return std::nullopt;
    return Place{st.st_dev, st.st_ino, last_part(target)};
}

std::optional<Place> input_place(const std::string& path) {
    struct stat st;
    if ((path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st)) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return Place{st.st_dev, st.st_ino, ""};
}

std::string replaces_input(const std::string& out, const std::vector<std::string>& inputs) {
    const auto place = output_place(out);
    if (!place) return "";
    for (const std::string& in : inputs)
        if (input_place(in) == place)
            return "it is the input " +
                   (in == "-" ? std::string("standard input") : platform::quote_for_message(in));
    return "";
}

void remove_unfinished_outputs() {
    // Held from here on: the program is ending, and no part is made or put in place after.
    parts_mu.lock();
    for (char* p : parts)
        if (p[0] != '\0') {
            ::unlink(p);
            p[0] = '\0';
        }
}

bool is_terminal_output(const std::string& path) {
    return path == "-" && ::isatty(STDOUT_FILENO) == 1;
}

} // namespace output
