// The built program under faults from outside: outputs that cannot be written or would
// block, closed standard descriptors, breaks and other signals at any moment, Ctrl-Z and
// fg, a piece swapped for a FIFO, refused settings with hostile values. Under each it
// keeps working or ends cleanly, with one clear line, the terminal restored and nothing
// lost.
#include "platform/quote.h"
#include "platform/tick_period.h"
#include "testing/helpers.h"
#include "tests/device_log.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace {

using Options = qvtest::Spawned::Options;

using qvtest::MENU_END;
using qvtest::PLAYING;

int lines_of(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// The header of a WAV file agrees with its length: what a reader believes is there.
void expect_whole_wav(const fs::path& p) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
    sf_close(f);
    std::string bytes = fakes::read_file(p);
    ASSERT_GE(bytes.size(), 12u);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8);
    std::size_t data = bytes.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(u32(data + 4), bytes.size() - data - 8);
    EXPECT_EQ(static_cast<std::size_t>(info.frames) * 2, bytes.size() - data - 8);
}

class Faults : public qvtest::ScratchTest {
  protected:
    void SetUp() override { example("SCALE.MUS"); }
    std::string log_setting() const {
        return "QUORVELANDINE_DEVICE_LOG=" + (dir / "device.log").string();
    }
    std::string device_log() const { return fakes::read_file(dir / "device.log"); }
    // Waits until the device log holds n lines: the piece is playing and its log is
    // being written. False after the timeout.
    bool wait_log_lines(int n) const {
        for (int i = 0; i < 4000; ++i) {
            if (lines_of(device_log()) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// ---------------------------------------------------------------- refused starts

// An output that cannot be created, or is not a regular file, refuses the start in one
// line of our own and exit status 2, at once: a FIFO nobody reads is not waited for.
TEST_F(Faults, OutputsThatCannotBeCreatedRefuseTheStart) {
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    fs::create_directory(dir / "dir.wav");
    struct {
        std::string setting, message;
    } cases[] = {
        {"QUORVELANDINE_AUDIO=" + (dir / "fifo.wav").string(), "cannot create the sound file \"" +
                                                                   (dir / "fifo.wav").string() +
                                                                   "\": a FIFO that nobody reads"},
        {"QUORVELANDINE_AUDIO=" + (dir / "dir.wav").string(),
         "cannot create the sound file \"" + (dir / "dir.wav").string() + "\": Is a directory"},
        {"QUORVELANDINE_AUDIO=/nonexistent-dir/x.wav",
         "cannot create the sound file \"/nonexistent-dir/x.wav\": No such file or directory"},
        {"QUORVELANDINE_DEVICE_LOG=" + (dir / "fifo.log").string(),
         "cannot create the device log \"" + (dir / "fifo.log").string() +
             "\": a FIFO that nobody reads"},
        {"QUORVELANDINE_DEVICE_LOG=" + dir.string(),
         "cannot create the device log \"" + dir.string() + "\": Is a directory"},
        {"QUORVELANDINE_DEVICE_LOG=/nonexistent-dir/x.log",
         "cannot create the device log \"/nonexistent-dir/x.log\": No such file or directory"},
    };
    for (const auto& c : cases) {
        qvtest::Spawned p(dir, Options().with({c.setting}));
        p.keys("a");
        auto r = p.finish(10);
        EXPECT_EQ(r.status, 2) << c.setting;
        EXPECT_EQ(r.err, "quorvelandine: " + c.message + "\n") << c.setting;
        EXPECT_EQ(r.out, "") << c.setting;
    }
}

// A value from outside in a message (a refused setting; SDL's error text, which repeats the
// output it was asked for) is shown quoted, with what a terminal would act on escaped, and
// cut short: one short line, whatever the value.
TEST_F(Faults, ValuesFromOutsideAreQuotedEscapedAndCut) {
    const std::string refused = "; it must be ";
    const std::string no_output = "\"); the device plays silently. To hear it, ";
    struct {
        std::string setting, shown, after;
        int status;
    } cases[] = {
        {"QUORVELANDINE_PORT=sim\nnone", "\"sim\\nnone\"", refused, 2},
        {"QUORVELANDINE_CLOCK=\x1b[2J\x1b]0;owned\x07", "\"\\e[2J\\e]0;owned\\x07\"", refused, 2},
        {"QUORVELANDINE_AUDIO=\x9b"
         "31mred",
         "\"\\x9B31mred\"", refused, 2},
        {"QUORVELANDINE_PORT=" + std::string(100000, 'x'),
         "\"" + std::string(platform::QUOTE_MAX, 'x') + "\"...", refused, 2},
        {"SDL_AUDIODRIVER=x\x1b[31m\x07",
         "\"x\\e[31m\\x07\": \"Audio target 'x\\e[31m\\x07' not available", no_output, 0},
        {"SDL_AUDIODRIVER=alsa\npulse",
         "\"alsa\\npulse\": \"Audio target 'alsa\\npulse' not available", no_output, 0},
        {"SDL_AUDIODRIVER=" + std::string(100000, 'x'),
         "\"" + std::string(platform::QUOTE_MAX, 'x') + "\"...: \"", "", 0},
    };
    for (const auto& c : cases) {
        std::string var = c.setting.substr(0, c.setting.find('='));
        bool sound = var == "SDL_AUDIODRIVER";
        std::vector<std::string> env = {c.setting};
        if (sound) env.push_back("QUORVELANDINE_AUDIO=auto");
        auto r = qvtest::run_program(dir, "", env);
        EXPECT_EQ(r.status, c.status) << var;
        std::string start = sound ? "quorvelandine: no audio output (" + var + "="
                                  : "quorvelandine: " + var + " is ";
        EXPECT_EQ(r.err.rfind(start + c.shown + c.after, 0), 0u) << r.err;
        EXPECT_EQ(lines_of(r.err), 1) << r.err;
        EXPECT_LT(r.err.size(), 4 * platform::QUOTE_MAX + 200);
        for (std::size_t i = 0; i + 1 < r.err.size(); ++i)
            EXPECT_FALSE(static_cast<unsigned char>(r.err[i]) < 0x20 ||
                         static_cast<unsigned char>(r.err[i]) >= 0x7F)
                << "byte " << i << " of " << r.err;
    }
}

TEST_F(Faults, WavNameIsTakenInAnyCase) {
    for (const char* name : {"x.WAV", "y.Wav", "z.wav"}) {
        auto r = qvtest::run_program(
            dir, "a", {"QUORVELANDINE_CLOCK=fast", std::string("QUORVELANDINE_AUDIO=") + name});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        expect_whole_wav(dir / name);
    }
}

// ---------------------------------------------------------------- outputs failing

// An output that fails while running is told once, the run goes on to its end, and the
// exit status says 1. The WAV file keeps a header that is true to what it holds.
TEST_F(Faults, OutputFailingWhileRunningIsToldOnceAndEndsWithStatusOne) {
    struct {
        const char* what;
        qvtest::Spawned::Options options;
        std::string told;
    } cases[] = {
        {"stdout on /dev/full", Options().stdout_to("/dev/full"),
         "quorvelandine: cannot write to standard output: No space left on device\n"},
        {"stdout a pipe nobody reads", Options().stdout_unread(),
         "quorvelandine: cannot write to standard output: Broken pipe\n"},
        {"stdout closed", Options().without_stdout(),
         "quorvelandine: cannot write to standard output: Bad file descriptor\n"},
        {"WAV file over the file size limit",
         Options().with({"QUORVELANDINE_AUDIO=out.wav"}).size_limit(100000),
         "quorvelandine: cannot write the sound file \"out.wav\": File too large; the rest of "
         "the sound is lost\n"},
        {"device log over the file size limit",
         Options().with({"QUORVELANDINE_DEVICE_LOG=dev.log"}).size_limit(500),
         "quorvelandine: cannot write the device log \"dev.log\": File too large; the rest of "
         "the log is lost\n"},
        {"--render to a full standard output",
         Options().command_line({"--render", "SCALE.MUS", "-o", "-"}).stdout_to("/dev/full"),
         "quorvelandine: cannot write standard output: No space left on device\n"},
        {"--render past the file size limit",
         Options().command_line({"--render", "SCALE.MUS", "-o", "render.wav"}).size_limit(100000),
         "quorvelandine: cannot write the sound file \""},
    };
    for (auto& c : cases) {
        c.options.with({"QUORVELANDINE_CLOCK=fast"});
        fs::remove(dir / "out.wav");
        fs::remove(dir / "dev.log");
        qvtest::Spawned p(dir, c.options);
        p.keys("a");
        p.close_keys();
        auto r = p.finish();
        EXPECT_EQ(r.status, 1) << c.what;
        // Told once, and nothing else of ours (the render's own messages go there too).
        EXPECT_NE(r.err.find(c.told), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(qvtest::count_in(r.err, "quorvelandine: "), 1) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "render.wav")) << c.what << ": no render is left";
        if (fs::exists(dir / "out.wav")) {
            SCOPED_TRACE(c.what);
            expect_whole_wav(dir / "out.wav");
        }
        if (fs::exists(dir / "dev.log")) {
            // Cut short in whole lines: the line the limit cut is taken back.
            std::string text = fakes::read_file(dir / "dev.log");
            EXPECT_LE(text.size(), 500u);
            EXPECT_TRUE(text.empty() || text.back() == '\n') << c.what << ": " << text;
            qvtest::log_lines(text);
        }
    }
}

// ---------------------------------------------------------------- standard descriptors

// Closed standard descriptors are held before anything is opened: the tick source's
// descriptor is never read as keys nor written as the menu, nor the WAV file or the log.
TEST_F(Faults, ClosedStandardDescriptorsAreNeverTakenByOurOwn) {
    struct {
        const char* what;
        qvtest::Spawned::Options options;
        int status;
        std::string err;
    } cases[] = {
        {"<&-", Options().without_stdin(), 0, ""}, // no keys: the menu ends at once
        {">&-", Options().without_stdout(), 1,
         "quorvelandine: cannot write to standard output: Bad file descriptor\n"},
        {"2>&-", Options().without_stderr(), 0, ""},
    };
    for (auto& c : cases) {
        c.options.with({"QUORVELANDINE_CLOCK=fast", "QUORVELANDINE_AUDIO=out.wav", log_setting()});
        fs::remove(dir / "device.log");
        qvtest::Spawned p(dir, c.options);
        p.keys("a");
        p.close_keys();
        auto r = p.finish(20);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        if (!c.options.close_stdout) {
            EXPECT_NE(r.out.find("Good bye!"), std::string::npos) << c.what;
        }
        SCOPED_TRACE(c.what);
        expect_whole_wav(dir / "out.wav");
        qvtest::log_lines(device_log()); // only the device's lines
    }
}

// ---------------------------------------------------------------- signals

// A break at any moment of the start, the run or the end ends the program by its own
// signal, with the terminal as it was.
TEST_F(Faults, BreakAtAnyMomentEndsByTheSignalWithTheTerminalRestored) {
    for (int delay_ms : {0, 1, 3, 10, 30, 100, 300}) {
        qvtest::Spawned p(dir, Options().with({"QUORVELANDINE_CLOCK=real"}).on_terminal());
        ASSERT_TRUE(p.started());
        termios before = p.initial_mode();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        p.signal(SIGINT);
        auto r = p.finish(10);
        EXPECT_EQ(r.status, 128 + SIGINT) << delay_ms << " ms: " << r.err;
        termios after = p.mode();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << delay_ms << " ms";
        EXPECT_EQ(after.c_oflag, before.c_oflag) << delay_ms << " ms";
    }
}

// Signals whose default action ends the program end it by that signal, mid-piece, with
// the terminal restored and the device log written out in whole lines.
TEST_F(Faults, EndingSignalsRestoreTheTerminalAndWriteTheLogOut) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                    SIGPROF, SIGPOLL, SIGPWR, SIGRTMIN + 3}) {
        fs::remove(dir / "device.log");
        qvtest::Spawned p(dir, Options().with({log_setting()}).on_terminal());
        termios before = p.initial_mode();
        ASSERT_TRUE(p.wait_for_output(MENU_END)) << p.output();
        p.keys("a");
        ASSERT_TRUE(p.wait_for_output(PLAYING));
        ASSERT_TRUE(wait_log_lines(1)) << strsignal(sig) << ": mid-piece";
        EXPECT_EQ(p.mode().c_lflag & ICANON, 0u) << strsignal(sig) << ": single keys";
        p.signal(sig);
        auto r = p.finish(10);
        EXPECT_EQ(r.status, 128 + sig) << strsignal(sig);
        termios after = p.mode();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << strsignal(sig);
        EXPECT_EQ(after.c_oflag, before.c_oflag) << strsignal(sig);
        auto lines = qvtest::log_lines(device_log());
        ASSERT_FALSE(lines.empty()) << strsignal(sig);
        EXPECT_EQ(lines.back().bytes, qvtest::all_notes_off())
            << strsignal(sig) << ": every pitch off";
    }
}

// A break while the run's end is under way (the sound fading out) still ends the program
// by the signal rather than with status 0.
TEST_F(Faults, BreakDuringTheClosingFadeEndsByTheSignal) {
    // SDL's disk driver, slowed to a second a buffer, takes the sound far slower than it
    // comes, so the end waits its longest for the sound to fade: the break comes then.
    qvtest::Spawned p(dir, Options().with({"QUORVELANDINE_CLOCK=fast", "QUORVELANDINE_AUDIO=auto",
                                           "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=1000",
                                           "SDL_DISKAUDIOFILE=" + (dir / "sdl.raw").string()}));
    p.keys("a");
    p.close_keys();
    ASSERT_TRUE(p.wait_for_output("Good bye!")) << p.output();
    p.signal(SIGINT);
    auto r = p.finish(10);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
}

// Ctrl-Z and fg in the middle of a piece: stopped, the terminal is the shell's; going
// on, it is the program's again, and the piece goes on where it stopped: the ticks due
// while stopped are not fired in a burst, the grid has moved on by the stop.
TEST_F(Faults, StopAndContinueGiveTheTerminalBackAndMoveTheTickGrid) {
    qvtest::Spawned p(dir, Options().with({log_setting()}).on_terminal());
    termios shell = p.initial_mode();
    ASSERT_TRUE(p.wait_for_output(MENU_END)) << p.output();
    p.keys("a");
    ASSERT_TRUE(p.wait_for_output(PLAYING));
    ASSERT_TRUE(wait_log_lines(5)); // well into the piece
    termios ours = p.mode();
    EXPECT_EQ(ours.c_lflag & (ICANON | ECHO), 0u);

    p.signal(SIGTSTP);
    ASSERT_TRUE(p.wait_stopped());
    EXPECT_EQ(p.mode().c_lflag, shell.c_lflag);
    EXPECT_EQ(p.mode().c_oflag, shell.c_oflag);
    const double stop_s = 2.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(stop_s));
    p.signal(SIGCONT);
    ASSERT_TRUE(p.wait_continued());
    // Taken again by the program's watch thread, a moment after it goes on.
    for (int i = 0;
         i < 400 && (p.mode().c_lflag != ours.c_lflag || p.mode().c_oflag != ours.c_oflag); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p.mode().c_lflag, ours.c_lflag);
    EXPECT_EQ(p.mode().c_oflag, ours.c_oflag);
    EXPECT_TRUE(p.wait_for_output("Quorvelandine v1.1", 10, 2)) << "the screen drawn again";

    // The piece plays to its end, where every pitch is switched off; then ESC ends the run.
    const std::string all_off = qvtest::all_notes_off();
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string text = device_log();
        ended = text.size() > all_off.size() &&
                text.compare(text.size() - all_off.size() - 1, all_off.size(), all_off) == 0;
    }
    ASSERT_TRUE(ended) << device_log();
    ASSERT_TRUE(p.wait_for_output(MENU_END, 10, 2)) << p.output();
    p.keys("\x1b");
    auto r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(p.mode().c_lflag, shell.c_lflag);

    // Ticks are never early, so from the first line to the last the time taken is at
    // least the ticks between them; with the stop it is that plus the stop, unless the
    // ticks due meanwhile were fired at once.
    auto lines = qvtest::log_lines(device_log());
    ASSERT_GE(lines.size(), 10u);
    const auto& first = lines.front();
    const auto& last = lines[lines.size() - 2]; // the last group of the score
    double took = static_cast<double>(last.usec - first.usec) / 1e6;
    double ticks = static_cast<double>(last.tick - first.tick) * platform::TICK_SECONDS;
    EXPECT_GE(took, ticks + stop_s * 0.75)
        << "took " << took << " s for " << ticks << " s of ticks";
    // And no run of lines much closer together than their ticks say.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        double gap = static_cast<double>(lines[i].usec - lines[i - 1].usec) / 1e6;
        double due =
            static_cast<double>(lines[i].tick - lines[i - 1].tick) * platform::TICK_SECONDS;
        EXPECT_GT(gap, due * 0.5 - 0.02) << "lines " << i - 1 << " and " << i;
    }
}

// A break while a render waits to hand its file over leaves no half-made file behind:
// the file being sent on has no name in the temporary directory at any time.
TEST_F(Faults, BreakDuringARenderLeavesNoFileBehind) {
    fs::create_directory(dir / "tmp");
    // Standard output a pipe that nobody reads: the render waits with its whole file made.
    qvtest::Spawned p(dir, Options()
                               .with({"TMPDIR=" + (dir / "tmp").string()})
                               .command_line({"--render", "SCALE.MUS", "-o", "-"})
                               .stdout_stall());
    // Sending: the pipe holds all it can (64 KiB) and the program waits in its write.
    // (Looked at afresh each time: until the program has started, its standard output
    // is not yet the pipe.)
    const std::string its_stdout = "/proc/" + std::to_string(p.pid()) + "/fd/1";
    // What has a name there; the thread sanitizer's runtime makes a file of its own there
    // as the program starts, and takes it away at once.
    auto named = [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(dir / "tmp"))
            if (e.path().filename().string().rfind("tsan.", 0) != 0)
                names += e.path().filename().string() + " ";
        return names;
    };
    int held = 0;
    for (int i = 0; i < 4000 && held < 65536; ++i) {
        EXPECT_EQ(named(), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int pipe_end = open(its_stdout.c_str(), O_RDONLY | O_NONBLOCK);
        if (pipe_end >= 0 && ioctl(pipe_end, FIONREAD, &held) != 0) held = 0;
        if (pipe_end >= 0) close(pipe_end);
    }
    ASSERT_EQ(held, 65536);
    p.signal(SIGINT);
    auto r = p.finish(10);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(named(), "");
}

// A break in the middle of a render switches every pitch off in the device log, as a
// break in play does, and leaves no part of a file.
TEST_F(Faults, BreakDuringARenderEndsTheLogWithEveryPitchOff) {
    const std::string piece = (fakes::examples_dir() / "GREENSL.MUS").string();
    int mid_piece = 0;
    for (int sig : {SIGHUP, SIGINT, SIGTERM})
        for (int delay_ms : {0, 1, 2, 4, 6, 8, 10, 13, 16, 20}) {
            fs::remove(dir / "device.log");
            fs::remove(dir / "g.wav"); // a render that ended before the break wrote it
            // A device slow to show ready draws the render out to tens of milliseconds.
            qvtest::Spawned p(dir, Options()
                                       .with({log_setting(), "QUORVELANDINE_PORT=sim:late=500"})
                                       .command_line({"--render", piece, "-o", "g.wav"}));
            // Once sound reaches its file (unnamed, so found through the descriptor), the
            // piece is playing.
            const fs::path fds = "/proc/" + std::to_string(p.pid()) + "/fd";
            auto playing = [&] {
                std::error_code e;
                for (const auto& f : fs::directory_iterator(fds, e)) {
                    std::string to = fs::read_symlink(f.path(), e).string();
                    struct stat st;
                    if (to.rfind(dir.string(), 0) == 0 &&
                        to.find("(deleted)") != std::string::npos &&
                        stat(f.path().c_str(), &st) == 0 && st.st_size > 4096)
                        return true;
                }
                return false;
            };
            for (int i = 0; i < 10000 && !playing(); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            p.signal(sig);
            auto r = p.finish(10);
            if (r.status != 128 + sig || device_log().empty()) continue; // before or after
            ++mid_piece;
            auto lines = qvtest::log_lines(device_log());
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().bytes, qvtest::all_notes_off())
                << strsignal(sig) << " after " << delay_ms << " ms";
            // A break that came once the file was in place leaves it whole; none earlier does.
            if (fs::exists(dir / "g.wav")) expect_whole_wav(dir / "g.wav");
        }
    EXPECT_GT(mid_piece, 0) << "no break came in the middle of the piece";
}

// ---------------------------------------------------------------- the device log

// The log is written as the piece goes: a run killed without any chance to clean up
// leaves every line it had written, each whole.
TEST_F(Faults, KilledRunLeavesTheLogUpToItsLastMoments) {
    qvtest::Spawned p(dir, Options().with({log_setting()}));
    ASSERT_TRUE(p.wait_for_output(MENU_END)) << p.output();
    p.keys("a");
    ASSERT_TRUE(p.wait_for_output(PLAYING));
    // Lines reach the file while the piece still plays, not only at its end.
    ASSERT_TRUE(wait_log_lines(5));
    const std::string before = device_log();
    p.signal(SIGKILL);
    auto r = p.finish();
    EXPECT_EQ(r.status, 128 + SIGKILL);
    const std::string after = device_log();
    EXPECT_EQ(after.substr(0, before.size()), before);
    auto lines = qvtest::log_lines(after);
    EXPECT_GE(lines.size(), 5u);
    EXPECT_NE(lines.back().bytes, qvtest::all_notes_off()) << "killed mid-piece";
}

// ---------------------------------------------------------------- loading

// A piece swapped for a FIFO between the menu and the key is refused as a file that
// cannot be opened, at once.
TEST_F(Faults, PieceSwappedForAFifoIsNotWaitedFor) {
    qvtest::Spawned p(dir, Options());
    ASSERT_TRUE(p.wait_for_output(MENU_END)) << p.output();
    fs::remove(dir / "SCALE.MUS");
    ASSERT_EQ(mkfifo((dir / "SCALE.MUS").c_str(), 0600), 0);
    p.keys("a");
    ASSERT_TRUE(p.wait_for_output("Couldn't open 'SCALE.MUS'.\r\n", 10)) << p.output();
    p.keys("\x1b");
    auto r = p.finish(10);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace
