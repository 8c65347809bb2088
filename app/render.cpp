#include "app/render.h"

#include "device/emulated_device.h"
#include "device/output_file.h"
#include "device/wav_sound.h"
#include "host/host_files.h"
#include "host/signal_watch.h"
#include "host/tick_thread.h"
#include "platform/platform.h"
#include "platform/quote.h"
#include "player/sequencer.h"
#include "shell/shell.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

namespace {

// The program's messages go to standard error, so that standard output can carry a WAV
// file; no key ever waits, so nothing cuts a piece short.
// The file being written, for a break to take away: a break must not leave half a file.
char part_path[4096];
volatile std::sig_atomic_t part_open = 0;

// A break ends the program from the signal watch's thread, after this.
void breaks_remove_part() {
    platform::SignalActions a;
    a.wind_down = [] {
        if (part_open) unlink(part_path);
    };
    platform::with_signal_watch_held([&a] { platform::set_signal_actions(std::move(a)); });
}

void set_part(const std::string& path) {
    part_open = 0;
    if (path.size() >= sizeof part_path) return;
    std::memcpy(part_path, path.c_str(), path.size() + 1);
    part_open = 1;
}

class RenderConsole : public platform::Console {
  public:
    void write(const char* bytes, std::size_t n) override {
        if (std::fwrite(bytes, 1, n, stderr) != n) failed = true;
    }
    int read_key() override { return ' '; }
    bool key_waiting() override { return false; }
    bool failed = false;
};

bool is_directory(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// DIR/NAME.wav for the piece NAME.MUS (its extension, whatever it is, replaced).
std::string wav_in(std::string dir, const std::string& piece) {
    std::string name = base_name(piece);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (dir.back() != '/') dir += '/';
    return dir + name + ".wav";
}

// A fresh file beside target (or in the temporary directory), created empty and kept
// open: t gets its name, the result is its descriptor (-1 when it can't be made).
int temporary_beside(const std::string& target, std::string& t) {
    if (target.empty()) {
        const char* d = std::getenv("TMPDIR");
        t = std::string(d && *d ? d : "/tmp") + "/quorvelandine-XXXXXX.wav";
    } else {
        t = target + ".XXXXXX.wav";
    }
    // Created and named for the break's clean-up in one step: a break in between would
    // leave it behind.
    int fd = -1;
    platform::with_signal_watch_held([&] {
        fd = mkostemps(t.data(), 4, O_CLOEXEC);
        if (fd >= 0) set_part(t);
    });
    if (fd < 0) {
        std::fprintf(stderr, "quorvelandine: cannot create a file for %s: %s\n",
                     target.empty() ? "standard output" : target.c_str(), std::strerror(errno));
        return -1;
    }
    // mkostemps makes it private; the WAV file gets the mode any new file would get.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
        std::fprintf(stderr, "quorvelandine: cannot set the mode of %s: %s\n", t.c_str(),
                     std::strerror(errno));
    return fd;
}

struct Level {
    double seconds = 0;
    int peak = 0; // of 32767
};

bool copy_to_stdout(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = r == 0;
            break;
        }
        for (ssize_t done = 0; done < r;) {
            ssize_t w = write(STDOUT_FILENO, buf + done, static_cast<std::size_t>(r - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                std::fprintf(stderr, "quorvelandine: cannot write to standard output: %s\n",
                             std::strerror(errno));
                close(fd);
                return false;
            }
            done += w;
        }
    }
    close(fd);
    return ok;
}

std::string summary(const Level& l) {
    char b[96];
    int m = static_cast<int>(l.seconds / 60);
    double s = l.seconds - 60 * m;
    if (l.peak == 0)
        std::snprintf(b, sizeof b, "%d:%04.1f, silent", m, s);
    else
        std::snprintf(b, sizeof b, "%d:%04.1f, peak %.1f dBFS", m, s,
                      20 * std::log10(l.peak / 32767.0));
    return b;
}

// One piece into the open file wav_fd (taken over), named wav_path; true when it was
// played to its end, and then level tells what went into the file (taken from the
// samples as they were written). The file is written through its descriptor only: a
// break that has taken its name away must not see it made again.
bool play_into(const platform::HostConfig& cfg, const std::string& piece, int wav_fd,
               const std::string& wav_path, Level& level) {
    auto wav = device::WavSound::adopt(wav_fd, wav_path);
    if (!wav) return false;
    platform::ThreadTickSource ticks(true);
    // Installed first: the device's log writer asks it whether a later tick has begun.
    platform::set_tick_source(&ticks);
    // The render is of the emulated device: a real port configured counts as a working one.
    device::EmulatedDevice dev(cfg.device_mode(), cfg.late_reads, wav.get(), cfg.device_log);
    ticks.on_stop([&dev] { dev.flush_log(); });
    platform::set_port(&dev);

    play_file(piece.c_str());
    platform::out_flush();

    ticks.shutdown(); // its on_stop writes the log out
    wav->finish();
    platform::set_port(nullptr);
    platform::set_tick_source(nullptr);
    level.seconds = static_cast<double>(wav->written()) / device::SAMPLE_RATE;
    level.peak = wav->peak();
    // A refused piece never starts the ticks; a device that fails the handshake leaves
    // the error of its last switch-off behind. A file or log that failed while being
    // written (a full disk, a file size limit) has been told, and is not a render.
    return ticks.ticks() > 0 && hs_error.load() == 0 && !wav->failed() && !dev.log_failed();
}

} // namespace

int run(const platform::HostConfig& cfg, const platform::CommandLine& cl) {
    const std::string& out = cl.render_out;
    const bool to_stdout = out == "-";
    const bool is_dir = !to_stdout && is_directory(out);
    const bool into_dir = is_dir || (!to_stdout && out.back() == '/');
    if (into_dir && !is_dir) {
        std::fprintf(stderr, "quorvelandine: cannot write into the directory %s: %s\n", out.c_str(),
                     std::strerror(ENOENT));
        return 2;
    }
    if (cl.render_files.size() > 1 && !into_dir) {
        std::fprintf(stderr,
                     "quorvelandine: several pieces need a directory to go into (-o DIR/), not "
                     "%s; try 'quorvelandine --help'\n",
                     out.c_str());
        return 2;
    }

    if (!cfg.device_log.empty()) {
        // As for the menu: a log that cannot be created refuses the start.
        std::string why;
        int fd = device::open_output(cfg.device_log, device::OutputUse::append, why);
        if (fd < 0) {
            std::fprintf(stderr, "quorvelandine: cannot create the device log %s: %s\n",
                         platform::quote_for_message(cfg.device_log).c_str(), why.c_str());
            return 2;
        }
        close(fd);
    }

    breaks_remove_part();
    RenderConsole console;
    platform::set_console(&console);
    platform::HostFiles files;
    platform::set_files(&files);
    debugging = 0;
    int status = 0;
    for (const std::string& piece : cl.render_files) {
        const std::string target = to_stdout ? "" : into_dir ? wav_in(out, piece) : out;
        const std::string shown = to_stdout ? "standard output" : target;
        std::string part;
        int part_fd = temporary_beside(target, part);
        if (part_fd < 0) { // an output that cannot be created refuses the run, as at start
            platform::set_console(nullptr);
            platform::set_files(nullptr);
            return 2;
        }
        Level level;
        bool ok = play_into(cfg, piece, part_fd, part, level);
        if (ok && to_stdout) ok = copy_to_stdout(part);
        // The finished file takes its name, or the part goes, with the watch held: a break
        // then finds either the part still there to take away or nothing left of it.
        int rename_error = 0, remove_error = 0;
        platform::with_signal_watch_held([&] {
            if (ok && !to_stdout && std::rename(part.c_str(), target.c_str()) != 0)
                rename_error = errno;
            if (std::remove(part.c_str()) != 0 && errno != ENOENT) remove_error = errno;
            part_open = 0;
        });
        if (rename_error != 0) {
            std::fprintf(stderr, "quorvelandine: cannot write %s: %s\n", target.c_str(),
                         std::strerror(rename_error));
            ok = false;
        }
        if (remove_error != 0)
            std::fprintf(stderr, "quorvelandine: cannot remove %s: %s\n", part.c_str(),
                         std::strerror(remove_error));
        if (ok)
            std::fprintf(stderr, "quorvelandine: %s -> %s: %s\n", piece.c_str(), shown.c_str(),
                         summary(level).c_str());
        else
            status = 1;
    }
    platform::set_console(nullptr);
    platform::set_files(nullptr);
    // A break taken while the last piece was finished ends the program by its signal.
    platform::end_by_a_break_taken();
    if (console.failed) {
        std::fprintf(stderr, "quorvelandine: cannot write to standard error\n");
        status = 1;
    }
    return status;
}

} // namespace render
