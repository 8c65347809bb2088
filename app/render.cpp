#include "app/render.h"

#include "app/device_settings.h"
#include "app/wiring.h"
#include "audio/sample_file.h"
#include "host/host_files.h"
#include "host/signal_watch.h"
#include "host/tick_thread.h"
#include "lib/player_path.h"
#include "lib/replay.h"
#include "output/safe_output.h"
#include "platform/platform.h"
#include "platform/quote.h"
#include "platform/tell.h"
#include "shell/shell.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// The renderer starts its threads afresh for each chunk, as does the writer: at the default
// stack size (the stack limit's, 8 MB) they need more stacks than the C library keeps for
// reuse, and mapping and unmapping them again costs more than writing a chunk. 2 MB is
// many times what any of them, the encoders' included, takes.
constexpr std::size_t THREAD_STACK_BYTES = std::size_t{2} << 20;

void keep_thread_stacks_small() {
    pthread_attr_t a;
    int e = pthread_attr_init(&a);
    if (e != 0) {
        platform::tell("cannot set the threads' stack size: %s", std::strerror(e));
        return;
    }
    e = pthread_attr_setstacksize(&a, THREAD_STACK_BYTES);
    if (e == 0) e = pthread_setattr_default_np(&a);
    pthread_attr_destroy(&a);
    if (e != 0) platform::tell("cannot set the threads' stack size: %s", std::strerror(e));
}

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

// What --render's options ask for.
struct Settings {
    unsigned voices = qvlib::ALL_VOICES;
    bool stems = false;
    int repeat = 0;
    double tempo = 1;
    double fade = 0;  // seconds
    int rate = 0;     // 0: the format's own
    double start = 0; // seconds
    std::optional<double> end;
    // Whether the piece's voices or passes are needed (a build of the piece besides its
    // playing).
    bool needs_voices() const { return voices != qvlib::ALL_VOICES || stems || repeat > 0; }
};

constexpr int MOST_REPEATS = 999;

bool number(const std::string& s, double& v) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(v);
}

bool whole(const std::string& s, long lo, long hi, long& v) {
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

// Seconds ("75", "75.5") or minutes and seconds ("1:15", "1:15.5").
bool time_of(const std::string& s, double& seconds) {
    const std::size_t colon = s.find(':');
    if (colon == std::string::npos) return number(s, seconds) && seconds >= 0;
    long minutes;
    double rest;
    if (!whole(s.substr(0, colon), 0, 1000000, minutes)) return false;
    const std::string sec = s.substr(colon + 1);
    if (sec.size() < 2 || !std::isdigit(static_cast<unsigned char>(sec[0])) ||
        !std::isdigit(static_cast<unsigned char>(sec[1])) || !number(sec, rest) || rest >= 60)
        return false;
    seconds = 60.0 * static_cast<double>(minutes) + rest;
    return true;
}

bool voices_of(const std::string& s, unsigned& mask) {
    mask = 0;
    std::size_t at = 0;
    while (at <= s.size()) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        if (comma != at + 1 || s[at] < '0' || s[at] > '3') return false;
        mask |= 1u << (s[at] - '0');
        at = comma + 1;
    }
    return true;
}

// The options read into settings; "" or why they cannot be.
std::string settings_of(const host::CommandLine& cl, Settings& st) {
    for (const auto& [name, value] : cl.render_options) {
        const std::string v = platform::quote_for_message(value);
        long n;
        double d;
        if (name == "voices") {
            if (!voices_of(value, st.voices))
                return "--voices takes voices 0 to 3 with commas between, as 0,2, not " + v;
        } else if (name == "stems") {
            st.stems = true;
        } else if (name == "repeat") {
            if (!whole(value, 0, MOST_REPEATS, n))
                return "--repeat takes a count of 0 to " + std::to_string(MOST_REPEATS) + ", not " +
                       v;
            st.repeat = static_cast<int>(n);
        } else if (name == "tempo") {
            if (!number(value, d) || d < 0.25 || d > 4)
                return "--tempo takes a factor of 0.25 to 4, not " + v;
            st.tempo = d;
        } else if (name == "fade") {
            if (!number(value, d) || d < 0 || d > 1e6)
                return "--fade takes seconds (0 or more), not " + v;
            st.fade = d;
        } else if (name == "rate") {
            if (!whole(value, device::RATE_LOWEST, device::RATE_HIGHEST, n))
                return "--rate takes " + std::to_string(device::RATE_LOWEST) + " to " +
                       std::to_string(device::RATE_HIGHEST) + " Hz, not " + v;
            st.rate = static_cast<int>(n);
        } else if (name == "start" || name == "end") {
            if (!time_of(value, d))
                return "--" + name + " takes a time in seconds or minutes:seconds, not " + v;
            (name == "start" ? st.start : st.end.emplace()) = d;
        }
    }
    if (st.end && *st.end <= st.start) return "--end must come after --start";
    if (st.stems && cl.render_out == "-")
        return "--stems writes a file for each voice, which standard output cannot hold; "
               "name a file or DIR/";
    return "";
}

// NAME.voiceV.EXT beside NAME.EXT (NAME.voiceV.wav beside a name without an ending).
std::string stem_name(const std::string& target, int voice) {
    const std::size_t slash = target.find_last_of('/');
    const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = target.find_last_of('.');
    if (dot == std::string::npos || dot <= from) dot = target.size();
    const std::string ending = dot < target.size() ? target.substr(dot) : ".wav";
    return target.substr(0, dot) + ".voice" + std::to_string(voice) + ending;
}

// The files a piece's output is: the one named, or with --stems one for each voice.
std::vector<std::string> files_of(const std::string& target, bool stems) {
    if (!stems) return {target};
    std::vector<std::string> files;
    for (int v = 0; v < qvlib::VOICE_COUNT; ++v)
        files.push_back(stem_name(target, v));
    return files;
}

// The files the player reads, through the host's, with the bytes of the last one read
// kept: the piece as the player loaded it, for a build of its voices.
class KeptFiles : public platform::Files {
  public:
    int open(const char* name) override {
        bytes.clear();
        return files_.open(name);
    }
    int read(int handle, std::uint8_t* buf, int n) override {
        const int got = files_.read(handle, buf, n);
        if (got > 0) bytes.insert(bytes.end(), buf, buf + got);
        return got;
    }
    void close(int handle) override { files_.close(handle); }
    std::vector<std::uint8_t> bytes;

  private:
    host::HostFiles files_;
};

// One output of a piece: where it goes, as shown, and what went in.
struct Target {
    std::string path;
    std::string shown;
    output::SafeOutput output;
    Level level;
};

// Renders this many frames at a time (12 s at 44,100 Hz): enough for the renderer to share
// each among its threads, and while one is written into the files the next is rendered, so
// that the system's copy of the samples into its cache costs no time of its own.
constexpr std::size_t CHUNK_FRAMES = std::size_t{1} << 19;

// Frames of samples (one channel, or one a voice) as the renderer left them, not zeroed
// first: it writes every one it hands back.
struct Chunk {
    std::unique_ptr<std::int16_t[]> samples;
    std::size_t frames = 0; // rendered into it
};

// A rendered chunk into the files, channel c into file c; false when one cannot take it
// (told).
bool write_chunk(const Chunk& chunk, std::size_t channels,
                 std::vector<std::unique_ptr<audio::SampleFile>>& files,
                 std::vector<std::unique_ptr<Target>>& targets) {
    std::vector<std::int16_t> one;
    for (std::size_t c = 0; c < channels; ++c) {
        const std::int16_t* samples = chunk.samples.get();
        if (channels > 1) {
            one.resize(chunk.frames);
            for (std::size_t i = 0; i < chunk.frames; ++i)
                one[i] = samples[i * channels + c];
            samples = one.data();
        }
        std::string why;
        if (!files[c]->write(samples, chunk.frames, why)) {
            platform::tell("cannot write the sound file %s: %s; the rest of the sound is lost",
                           targets[c]->shown.c_str(), why.c_str());
            return false;
        }
    }
    return true;
}

// The piece's sound into the targets (one, or one a voice), as the settings ask.
bool write_sound(qvlib::Replay& replay, const Settings& st, audio::FileFormat format,
                 std::vector<std::unique_ptr<Target>>& targets) {
    const int rate = replay.rate();
    replay.set_voices(st.voices);
    replay.set_repeat(st.repeat);
    replay.set_tempo(static_cast<std::uint32_t>(std::llround(st.tempo * qvlib::TEMPO_ONE)));
    replay.set_fade(static_cast<std::uint64_t>(std::llround(st.fade * rate)));
    const auto frame = [&](double seconds) {
        return static_cast<std::uint64_t>(std::llround(seconds * rate));
    };
    if (st.start > 0) replay.seek(frame(st.start));
    // The render itself says where the sound ends, by handing back fewer frames.
    const std::uint64_t end = st.end ? frame(*st.end) : UINT64_MAX;
    std::vector<std::unique_ptr<audio::SampleFile>> files;
    for (auto& t : targets) {
        std::string why;
        files.push_back(audio::SampleFile::start(t->output, format, rate, why));
        if (!files.back()) {
            platform::tell("cannot write %s: %s", t->shown.c_str(), why.c_str());
            return false;
        }
    }
    const std::size_t channels = st.stems ? qvlib::VOICE_COUNT : 1;
    Chunk chunks[2];
    std::thread writer; // writing the chunk before the one being rendered
    bool written = true;
    const auto write_behind = [&](const Chunk& chunk) {
        if (writer.joinable()) writer.join();
        if (!written) return false;
        try {
            writer = std::thread(
                [&, c = &chunk] { written = write_chunk(*c, channels, files, targets); });
        } catch (const std::system_error&) { // no thread to be had: written here, then
            written = write_chunk(chunk, channels, files, targets);
        }
        return true;
    };
    bool ended = false;
    for (int k = 0; !ended && replay.position() < end; k ^= 1) {
        Chunk& chunk = chunks[k];
        if (!chunk.samples) chunk.samples.reset(new std::int16_t[CHUNK_FRAMES * channels]);
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(end - replay.position(), CHUNK_FRAMES));
        chunk.frames = st.stems ? replay.render_voices(chunk.samples.get(), n)
                                : replay.render(chunk.samples.get(), n);
        ended = chunk.frames < n;
        if (!write_behind(chunk)) break;
    }
    if (writer.joinable()) writer.join();
    if (!written) return false;
    for (std::size_t c = 0; c < channels; ++c) {
        std::string why;
        if (!files[c]->finish(why)) {
            platform::tell("cannot write %s: %s", targets[c]->shown.c_str(), why.c_str());
            return false;
        }
        targets[c]->level = {static_cast<double>(files[c]->written()) / rate, files[c]->peak()};
    }
    return true;
}

// One piece into its targets; true when it was played to its end and written. The
// outputs are left for the caller to put in place or drop. The piece is loaded, built and
// played by libquorvelandine's path, on its tick clock (counting from 1 for each piece),
// and the device's commands sound through the library's renderer.
bool play_into(const host::HostConfig& cfg, platform::Console& console, KeptFiles& files,
               const std::string& piece, const Settings& st, audio::FileFormat format, int rate,
               std::vector<std::unique_ptr<Target>>& targets) {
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
    // A refused piece never starts the ticks; a device that fails the handshake leaves
    // the error of its last switch-off behind; a log that failed has been told.
    if (!r.played || r.log_failed || r.commands.empty()) return false;
    std::vector<qvlib::VoiceEvent> events;
    // The ticks of one pass: up to the switch-off, which comes in the tick after the end.
    std::uint32_t pass_ticks = r.commands.back().tick - 1;
    if (st.needs_voices()) {
        qvlib::Build b = qvlib::build(files.bytes.data(), files.bytes.size());
        events = std::move(b.events);
        pass_ticks = b.length_ticks;
    }
    qvlib::Replay replay(qvlib::with_voices(r.commands, events), pass_ticks, rate);
    return write_sound(replay, st, format, targets);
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
std::string refusal(const host::CommandLine& cl, const std::string& log, bool into_dir, bool stems,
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
    std::vector<std::string> written;
    for (const std::string& t : targets)
        for (const std::string& f : files_of(t, stems))
            written.push_back(f);
    std::vector<std::string> outputs = written;
    if (!log.empty()) outputs.push_back(log);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (std::string why = output::replaces_input(outputs[i], cl.render_files); !why.empty())
            return "cannot write " + platform::quote_for_message(outputs[i]) + ": " + why;
        if (i < written.size() && !log.empty() && same_output(written[i], log))
            return "the device log " + platform::quote_for_message(log) +
                   " would be written over by " + platform::quote_for_message(written[i]);
    }
    return "";
}

} // namespace

int run(const host::HostConfig& cfg, const host::CommandLine& cl) {
    Settings st;
    if (std::string why = settings_of(cl, st); !why.empty()) {
        platform::tell("%s%s", why.c_str(), host::try_help("quorvelandine").c_str());
        return 2;
    }
    const std::string& out = cl.render_out;
    const bool to_stdout = out == "-";
    const bool is_dir = !to_stdout && is_directory(out);
    const bool into_dir = is_dir || (!to_stdout && out.back() == '/');
    std::vector<std::string> paths;
    if (std::string why = refusal(cl, cfg.device_log, into_dir, st.stems, paths); !why.empty()) {
        platform::tell("%s", why.c_str());
        return 2;
    }
    // Every piece goes into the same kind of file: DIR/ makes WAV files.
    const std::optional<audio::FileFormat> format = audio::format_named(paths.front());
    if (!format) {
        platform::tell("cannot write %s: the name's ending gives the format, one of %s",
                       platform::quote_for_message(out).c_str(), audio::FORMAT_ENDINGS);
        return 2;
    }
    const int rate = st.rate != 0 ? st.rate : audio::format_rate(*format);
    if (!audio::format_takes_rate(*format, rate)) {
        platform::tell("cannot write %s at %d Hz: %s", platform::quote_for_message(out).c_str(),
                       rate, audio::OPUS_RATES);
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
    keep_thread_stacks_small();
    RenderConsole console;
    KeptFiles files;
    int status = 0;
    for (std::size_t i = 0; i < cl.render_files.size(); ++i) {
        const std::string& piece = cl.render_files[i];
        std::vector<std::unique_ptr<Target>> targets;
        for (const std::string& path : files_of(paths[i], st.stems)) {
            auto t = std::make_unique<Target>();
            t->path = path;
            t->shown = to_stdout ? "standard output" : platform::quote_for_message(t->path);
            output::SafeOutput::Options o;
            o.seekable = true;
            std::string why;
            if (!t->output.open(t->path, o, why)) { // an output that cannot be created refuses
                platform::tell("cannot write %s: %s", t->shown.c_str(), why.c_str());
                return 2;
            }
            targets.push_back(std::move(t));
        }
        // After the output, so that one that cannot be made refuses the run first.
        if (std::string refused = input_refusal(piece); !refused.empty()) {
            platform::tell("%s", refused.c_str()); // the parser's verdict would only puzzle
            status = 1;
            continue;
        }
        console.begin_piece(piece);
        bool ok = play_into(cfg, console, files, piece, st, *format, rate, targets);
        console.end_piece();
        for (auto& t : targets) {
            std::string why;
            if (ok && !t->output.commit(why)) {
                platform::tell("cannot write %s: %s", t->shown.c_str(), why.c_str());
                ok = false;
            }
        }
        if (ok)
            for (auto& t : targets)
                platform::tell("%s -> %s: %s", platform::quote_for_message(piece).c_str(),
                               t->shown.c_str(), summary(t->level).c_str());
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
