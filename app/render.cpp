#include "app/render.h"

#include "app/device_settings.h"
#include "app/wiring.h"
#include "audio/wav_sound.h"
#include "host/host_files.h"
#include "host/signal_watch.h"
#include "host/tick_thread.h"
#include "lib/player_path.h"
#include "output/safe_output.h"
#include "platform/platform.h"
#include "platform/quote.h"
#include "platform/tell.h"
#include "shell/shell.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace render {

namespace {

// A break ends the program from the signal watch's thread, after this: every pitch of a
// piece being played switched off and the log written out as play does, and nothing left
// of an unfinished file.
void set_break_actions() {
    host::SignalActions a;
    a.wind_down = [] {
        qvlib::wind_down();
        output::remove_unfinished_outputs();
    };
    host::with_signal_watch_held([&a] { host::set_signal_actions(std::move(a)); });
}

// The program's messages go to standard error, so that standard output can carry a WAV
// file; no key ever waits, so nothing cuts a piece short. A piece's messages come after a
// line that names it, each escaped as every outside text is. The line that asks for a key
// to stop the piece never comes here (play_into passes the piece's messages alone).
class RenderConsole : public platform::Console {
  public:
    void write(const char* bytes, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n')
                end_line();
            else
                line_ += bytes[i];
        }
    }
    int read_key() override { return ' '; }
    bool key_waiting() override { return false; }

    void begin_piece(const std::string& piece) {
        end_piece();
        piece_ = piece;
        named_ = false;
    }
    void end_piece() {
        if (!line_.empty()) end_line();
    }
    bool failed = false;

  private:
    void end_line() {
        if (!named_) put("quorvelandine: in " + platform::quote_for_message(piece_) + ":\n");
        named_ = true;
        put(platform::escape_for_message(line_) + '\n');
        line_.clear();
    }
    void put(const std::string& s) {
        if (std::fwrite(s.data(), 1, s.size(), stderr) != s.size()) failed = true;
    }
    std::string piece_, line_;
    bool named_ = false;
};

// Why a piece given cannot be played, before loading would give the player's verdict on
// it: a file that cannot be opened or read with the system's reason (a directory is named
// as one), or one in a form the tools make music files from, with the tool to use. ""
// when it is left to loading.
std::string input_refusal(const std::string& piece) {
    const std::string shown = platform::quote_for_message(piece);
    const int fd = ::open(piece.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + shown + ": " + std::strerror(errno);
    char head[64];
    ssize_t n;
    do
        n = ::read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    const int read_errno = errno;
    ::close(fd);
    if (n < 0) return "cannot read " + shown + ": " + std::strerror(read_errno);
    const char* advice = core::other_form_advice(head, static_cast<std::size_t>(n));
    return advice != nullptr ? shown + advice : "";
}

bool is_directory(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// DIR/NAME.wav for the piece NAME.MUS (its extension, whatever it is, replaced).
std::string wav_in(std::string dir, const std::string& piece) {
    std::string name = host::base_name(piece);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (dir.back() != '/') dir += '/';
    return dir + name + ".wav";
}

struct Level {
    double seconds = 0;
    int peak = 0; // of 32767
};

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

std::uint64_t usec_since_start() {
    return static_cast<std::uint64_t>(host::ns_since_start() / 1000);
}

// One piece into the output out, shown as name; true when it was played to its end, and
// then level tells what went into the file (taken from the samples as they were
// written). The output is left for the caller to put in place or drop. The piece is
// loaded, built and played by libquorvelandine's path, on its tick clock (counting from 1
// for each piece), and the device's commands sound into the file in tick time.
bool play_into(const host::HostConfig& cfg, platform::Console& console, platform::Files& files,
               const std::string& piece, output::SafeOutput& out, const std::string& name,
               Level& level) {
    auto wav = audio::WavSound::into(out, name);
    if (!wav) return false;
    // The render is of the emulated device: a real port configured counts as a working one.
    const qvlib::Play r = qvlib::play_named(
        files, piece.c_str(),
        {app::device_mode(cfg.port), cfg.late_reads, cfg.device_log, usec_since_start});
    if (!r.log_error.empty()) { // as at the start: a log that cannot be created refuses
        platform::tell("%s", app::device_log_refusal(cfg.device_log, r.log_error).c_str());
        return false;
    }
    // Its messages only: the playing line guides someone at the menu, not a render.
    console.write(r.messages.data(), r.messages.size());
    for (const device::ToneCommand& c : r.commands) {
        if (c.on)
            wav->note_on(c.tick, c.pitch);
        else
            wav->note_off(c.tick, c.pitch);
    }
    wav->finish();
    level.seconds = static_cast<double>(wav->written()) / device::SAMPLE_RATE;
    level.peak = wav->peak();
    // A refused piece never starts the ticks; a device that fails the handshake leaves
    // the error of its last switch-off behind. A file or log that failed while being
    // written (a full disk, a file size limit) has been told, and is not a render.
    return r.played && !wav->failed() && !r.log_failed;
}

// Whether two outputs reach one file: by name, or through links.
bool same_output(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto p = output::output_place(a);
    return p && p == output::output_place(b);
}

// Why the command line's pieces and output cannot be rendered, before anything is: ""
// when they can. targets gets each piece's output. No output may replace a piece or
// another output, the device log included.
std::string refusal(const host::CommandLine& cl, const std::string& log, bool into_dir,
                    std::vector<std::string>& targets) {
    const std::string& out = cl.render_out;
    if (output::is_terminal_output(out)) return output::TERMINAL_REFUSAL;
    if (cl.render_files.size() > 1 && !into_dir)
        return "several pieces need a directory to go into (-o DIR/), not " +
               platform::quote_for_message(out) + "; try 'quorvelandine --help'";
    for (const std::string& piece : cl.render_files) {
        targets.push_back(into_dir ? wav_in(out, piece) : out);
        for (std::size_t i = 0; i + 1 < targets.size(); ++i)
            if (same_output(targets[i], targets.back()))
                return platform::quote_for_message(cl.render_files[i]) + " and " +
                       platform::quote_for_message(piece) + " would both be written to " +
                       platform::quote_for_message(targets.back());
    }
    std::vector<std::string> outputs = targets;
    if (!log.empty()) outputs.push_back(log);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (std::string why = output::replaces_input(outputs[i], cl.render_files); !why.empty())
            return "cannot write " + platform::quote_for_message(outputs[i]) + ": " + why;
        if (i < targets.size() && !log.empty() && same_output(targets[i], log))
            return "the device log " + platform::quote_for_message(log) +
                   " would be written over by " + platform::quote_for_message(targets[i]);
    }
    return "";
}

} // namespace

int run(const host::HostConfig& cfg, const host::CommandLine& cl) {
    const std::string& out = cl.render_out;
    const bool to_stdout = out == "-";
    const bool is_dir = !to_stdout && is_directory(out);
    const bool into_dir = is_dir || (!to_stdout && out.back() == '/');
    std::vector<std::string> targets;
    if (std::string why = refusal(cl, cfg.device_log, into_dir, targets); !why.empty()) {
        platform::tell("%s", why.c_str());
        return 2;
    }

    if (!cfg.device_log.empty()) {
        // As for the menu: a log that cannot be created refuses the start.
        std::string why;
        int fd = output::open_appending(cfg.device_log, why);
        if (fd < 0) {
            platform::tell("%s", app::device_log_refusal(cfg.device_log, why).c_str());
            return 2;
        }
        close(fd);
    }
    // DIR/ names a directory, made when it is missing, one level, as mkdir makes it.
    if (into_dir && !is_dir && mkdir(out.c_str(), 0777) != 0) {
        platform::tell("cannot create the directory %s: %s",
                       platform::quote_for_message(out).c_str(), std::strerror(errno));
        return 2;
    }

    set_break_actions();
    RenderConsole console;
    host::HostFiles files;
    int status = 0;
    for (std::size_t i = 0; i < cl.render_files.size(); ++i) {
        const std::string& piece = cl.render_files[i];
        const std::string shown =
            to_stdout ? "standard output" : platform::quote_for_message(targets[i]);
        output::SafeOutput output;
        output::SafeOutput::Options o;
        o.seekable = true;
        std::string why;
        if (!output.open(targets[i], o, why)) { // an output that cannot be created refuses
            platform::tell("cannot write %s: %s", shown.c_str(), why.c_str());
            return 2;
        }
        // After the output, so that one that cannot be made refuses the run first.
        if (std::string refused = input_refusal(piece); !refused.empty()) {
            platform::tell("%s", refused.c_str()); // the parser's verdict would only puzzle
            status = 1;
            continue;
        }
        console.begin_piece(piece);
        Level level;
        bool ok = play_into(cfg, console, files, piece, output, targets[i], level);
        console.end_piece();
        if (ok && !output.commit(why)) {
            platform::tell("cannot write %s: %s", shown.c_str(), why.c_str());
            ok = false;
        }
        if (ok)
            platform::tell("%s -> %s: %s", platform::quote_for_message(piece).c_str(),
                           shown.c_str(), summary(level).c_str());
        else
            status = 1;
    }
    // A break taken while the last piece was finished ends the program by its signal.
    host::end_by_a_break_taken();
    if (console.failed) {
        platform::tell("cannot write to standard error");
        status = 1;
    }
    return status;
}

} // namespace render
