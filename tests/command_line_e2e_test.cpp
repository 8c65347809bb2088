// The built programs' command lines: help, version, refusals, the directory argument, and
// rendering pieces into WAV files without the menu.
#include "testing/helpers.h"
#include "testing/sound.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path tool(const char* name) {
    return qvtest::program().parent_path() / name;
}

class CommandLineEndToEnd : public qvtest::ScratchTest {
  protected:
    qvtest::Run run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                    const fs::path& prog = qvtest::program()) {
        return qvtest::run_program(dir, "", env, args, prog);
    }
    // The names of the files in the test's directory, or in a directory under it, sorted.
    std::vector<std::string> files(const fs::path& under = {}) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / under))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CommandLineEndToEnd, HelpAndVersionGoToStandardOutput) {
    for (const char* a : {"-h", "--help"}) {
        auto r = run({a});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: quorvelandine [DIRECTORY]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("(DIR/ is made if it is missing, one level, as mkdir does)"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    for (const char* a : {"-V", "--version"}) {
        auto r = run({a});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "quorvelandine 1.2\n");
        EXPECT_EQ(r.err, "");
    }
    for (const char* t : {"mus-asm", "mus-dis", "mus-midi"}) {
        auto r = run({"--version"}, {}, tool(t));
        EXPECT_EQ(r.status, 0) << t;
        EXPECT_EQ(r.out, std::string(t) + " 1.2\n");
    }
}

// One line on standard error that names the trouble, nothing on standard output, 2.
TEST_F(CommandLineEndToEnd, RefusalsAreOneLineAndStatusTwo) {
    std::ofstream(dir / "plain") << "x";
    struct Case {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--bogus"}, "\"--bogus\""},
        {{"-x"}, "\"-x\""},
        {{"one", "two"}, "\"one\""},
        {{"no-such-dir"}, "no-such-dir"},
        {{"plain", "."}, "\".\" is a directory"},
        {{"--render", "A.MUS", "B.MUS", "-o", "plain"}, "plain"},
        {{"--render", "A.MUS", "-o", "no-such-dir/a.wav"}, "no-such-dir/a.wav"},
        {{"--render", "A.MUS", "-o", "no-such-dir/out/"},
         "cannot create the directory \"no-such-dir/out/\": No such file or directory"},
        // Two pieces of one name would go to one file: neither is rendered.
        {{"--render", "a/X.MUS", "b/X.MUS", "-o", "out/"},
         "\"a/X.MUS\" and \"b/X.MUS\" would both be written to \"out/X.wav\""},
        {{"--render", "X.MUS", "X.MUS", "-o", "."}, "\"X.MUS\" and \"X.MUS\""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.named;
        EXPECT_EQ(r.out, "") << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"plain"})) << c.named << ": nothing made";
    }
}

// A bad command line is told the same way by the player and every tool: one line that
// names the word (quoted, as every value from outside) and points to --help; status 2.
TEST_F(CommandLineEndToEnd, BadUsageIsToldOneWayByEveryProgram) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {"quorvelandine", {"--bogus"}, "unknown option \"--bogus\""},
        {"quorvelandine", {"-\x1b[2J"}, "unknown option \"-\\e[2J\""},
        {"quorvelandine",
         {"no-such-dir"},
         "cannot read \"no-such-dir\": No such file or directory"},
        {"mus-asm", {"--bogus"}, "unknown option \"--bogus\""},
        {"mus-dis", {"-\x1b[2J"}, "unknown option \"-\\e[2J\""},
        {"mus-midi", {"--bogus"}, "unknown option \"--bogus\""},
        {"mus-midi", {"x.MUS"}, "no -o FILE given"},
    };
    for (const auto& c : cases) {
        const std::string p = c.program;
        auto r = p == "quorvelandine" ? run(c.args) : run(c.args, {}, tool(c.program));
        EXPECT_EQ(r.status, 2) << p << " " << c.why;
        EXPECT_EQ(r.out, "") << p;
        EXPECT_EQ(r.err, p + ": " + c.why + "; try '" + p + " --help'\n");
    }
}

TEST_F(CommandLineEndToEnd, DirectoryArgumentIsWhereThePiecesAre) {
    auto r = qvtest::run_program(dir, "a", {"QUORVELANDINE_CLOCK=fast"},
                                 {"--", fakes::examples_dir().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" a) DUET.MUS "), std::string::npos);
    EXPECT_NE(r.out.find("Playing a) DUET.MUS"), std::string::npos);
    EXPECT_NE(r.out.find("Playing the music now."), std::string::npos); // opened there
    EXPECT_EQ(r.out.find("Couldn't open"), std::string::npos);
}

// The render goes the menu's way: its WAV file is the one the menu's run writes.
TEST_F(CommandLineEndToEnd, RenderWritesWhatTheMenuPlays) {
    example("DUET.MUS");
    auto menu =
        qvtest::run_program(dir, "a", {"QUORVELANDINE_CLOCK=fast", "QUORVELANDINE_AUDIO=menu.wav"});
    ASSERT_EQ(menu.status, 0) << menu.err;
    auto r = run({"--render", "DUET.MUS", "-o", "duet.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_search(
        r.err,
        std::regex("^quorvelandine: \"DUET\\.MUS\" -> \"duet\\.wav\": 0:0[0-9]\\.[0-9], peak "
                   "-[0-9]+\\.[0-9] dBFS\n$")))
        << r.err;
    EXPECT_EQ(fakes::read_file(dir / "duet.wav"), fakes::read_file(dir / "menu.wav"));

    auto s = run({"--render", "DUET.MUS", "-o", "-"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, fakes::read_file(dir / "menu.wav"));
    EXPECT_NE(s.err.find("-> standard output:"), std::string::npos);
}

// -o DIR/ names a directory: there already, or made, one level, as mkdir makes it.
TEST_F(CommandLineEndToEnd, RenderOfSeveralPiecesWritesOneFileEach) {
    fs::create_directory(dir / "there");
    for (const char* out : {"there/", "made/"}) {
        auto r = run({"--render", (fakes::examples_dir() / "SCALE.MUS").string(),
                      (fakes::examples_dir() / "DUET.MUS").string(), "-o", out});
        EXPECT_EQ(r.status, 0) << out << ": " << r.err;
        EXPECT_EQ(files(out), (std::vector<std::string>{"DUET.wav", "SCALE.wav"})) << out;
        EXPECT_GT(fs::file_size(dir / out / "SCALE.wav"), fs::file_size(dir / out / "DUET.wav"));
    }
}

// A piece that is refused or cannot be read: its message, status 1, and no file.
TEST_F(CommandLineEndToEnd, RefusedPieceLeavesNoFile) {
    std::ofstream(dir / "BIG.MUS", std::ios::binary) << std::string(10000, '\xaa');
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::vector<std::string> env;
    } cases[] = {
        {{"--render", "BIG.MUS", "-o", "big.wav"}, "Music file too large.\n", {}},
        {{"--render", "NONE.MUS", "-o", "none.wav"},
         "quorvelandine: cannot open \"NONE.MUS\": No such file or directory\n",
         {}},
        {{"--render", ".", "-o", "dir.wav"},
         "quorvelandine: cannot read \".\": Is a directory\n",
         {}},
        {{"--render", (fakes::examples_dir() / "SCALE.MUS").string(), "-o", "dead.wav"},
         "Handshake error 1\n",
         {"QUORVELANDINE_PORT=sim:dead"}},
    };
    for (const auto& c : cases) {
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"BIG.MUS"})) << c.message;
    }
    // One bad piece among good ones: the good ones are written all the same. Each
    // piece's messages follow a line that names it; nothing asks for a key.
    fs::create_directory(dir / "out");
    const std::string duet = (fakes::examples_dir() / "DUET.MUS").string();
    auto r = run({"--render", "BIG.MUS", duet, "NONE.MUS", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files("out"), (std::vector<std::string>{"DUET.wav"})) << "no BIG.wav";
    EXPECT_TRUE(std::regex_match(
        r.err,
        std::regex("quorvelandine: in \"BIG\\.MUS\":\n"
                   "Music file too large\\.\n"
                   "quorvelandine: \".*/DUET\\.MUS\" -> \"out/DUET\\.wav\": [^\n]*\n"
                   "quorvelandine: cannot open \"NONE\\.MUS\": No such file or directory\n")))
        << r.err;
}

// A piece in one of the forms the tools make music files from (the text form, MIDI) given
// where a music file is wanted gets one line saying which tool to use, status 1 and no
// file, from the render and from every tool that reads music files; the menu keeps the
// player's own verdict.
TEST_F(CommandLineEndToEnd, OtherFormsForAMusicFileSayWhichToolToUse) {
    const struct {
        const char* source;
        std::string advice;
    } forms[] = {
        {"SCALE.mtx", " is in the music text form; make a music file of it with mus-asm first"},
        {"SAILOR.mid", " is a MIDI file; make a music file of it with mus-midi --import first"},
    };
    for (const auto& f : forms) {
        fs::copy_file(fakes::examples_dir() / f.source, dir / "TUNE.MUS",
                      fs::copy_options::overwrite_existing);
        auto r = run({"--render", "TUNE.MUS", "-o", "tune.wav"});
        EXPECT_EQ(r.status, 1) << f.source;
        EXPECT_EQ(r.err, "quorvelandine: \"TUNE.MUS\"" + f.advice + "\n");
        for (const char* t : {"mus-midi", "mus-roll"}) {
            auto m = run({"TUNE.MUS", "-o", "tune.out"}, {}, tool(t));
            EXPECT_EQ(m.status, 1) << t;
            EXPECT_EQ(m.err, std::string(t) + ": \"TUNE.MUS\"" + f.advice +
                                 "; \"tune.out\" not written\n");
        }
        EXPECT_EQ(files(), (std::vector<std::string>{"TUNE.MUS"})) << f.source;
        auto menu = qvtest::run_program(dir, "a");
        EXPECT_NE(menu.out.find("Bad end-of-file"), std::string::npos) << menu.out;
    }
}

// A binary output is not written to a terminal: -o - with standard output on one is
// refused in one line, status 2, as a bad command line is.
TEST_F(CommandLineEndToEnd, BinaryOutputToATerminalIsRefused) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string scale = (fakes::examples_dir() / "SCALE.MUS").string();
    const struct {
        const char* program;
        std::string args;
    } cases[] = {
        {"quorvelandine", "--render '" + scale + "' -o -"},
        {"mus-asm", "'" + (fakes::examples_dir() / "SCALE.mtx").string() + "' -o -"},
        {"mus-midi", "'" + scale + "' -o -"},
    };
    for (const auto& c : cases) {
        const std::string cmd = "cd '" + dir.string() + "' && '" + tool(c.program).string() + "' " +
                                c.args + " > '" + terminal + "' 2> err.txt";
        const int rc = std::system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2) << c.program;
        EXPECT_NE(fakes::read_file(dir / "err.txt")
                      .find("standard output is a terminal; name a file with -o FILE"),
                  std::string::npos)
            << c.program << ": " << fakes::read_file(dir / "err.txt");
    }
    close(master);
}

// Names from outside reach standard error escaped, whether quoted by the render or
// inside a piece's own message: nothing a terminal would act on goes out raw.
TEST_F(CommandLineEndToEnd, RenderShowsOutsideNamesEscaped) {
    example("DUET.MUS");
    struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"--render", "\x1b[2J\x07.MUS", "-o", "a.wav"},
         "quorvelandine: cannot open \"\\e[2J\\x07.MUS\": No such file or directory\n"},
        {{"--render", "DUET.MUS", "-o", "x\x1b]0;owned\x07\nnext.wav"},
         "quorvelandine: \"DUET.MUS\" -> \"x\\e]0;owned\\x07\\nnext.wav\": "},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.err.rfind(c.shown, 0), 0u) << r.err;
        for (char ch : r.err)
            EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << r.err;
    }
}

// -o reaches what a redirection would: a link is written through, a device and a FIFO
// are written in place, and only a regular file is replaced (keeping its permissions).
TEST_F(CommandLineEndToEnd, RenderWritesThroughLinksAndIntoDevicesAndFifosInPlace) {
    example("DUET.MUS");
    ASSERT_EQ(run({"--render", "DUET.MUS", "-o", "want.wav"}).status, 0);
    const std::string want = fakes::read_file(dir / "want.wav");
    fs::create_directory(dir / "store");
    std::ofstream(dir / "store" / "old.wav") << "old";
    fs::permissions(dir / "store" / "old.wav", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("store/old.wav", dir / "link.wav");
    fs::create_symlink("new.wav", dir / "store" / "dangling.wav");
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    // A null device of our own where the test may make one (as root); otherwise the
    // system's, through a link.
    if (mknod((dir / "null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        fs::create_symlink("/dev/null", dir / "null.wav");

    std::string from_fifo;
    std::thread reader([&] { from_fifo = fakes::read_file(dir / "fifo.wav"); });
    for (const char* out : {"link.wav", "store/dangling.wav", "fifo.wav", "null.wav"}) {
        auto r = run({"--render", "DUET.MUS", "-o", out});
        EXPECT_EQ(r.status, 0) << out << ": " << r.err;
    }
    reader.join();
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "store" / "dangling.wav"));
    EXPECT_EQ(fakes::read_file(dir / "store" / "old.wav"), want);
    EXPECT_EQ(fs::status(dir / "store" / "old.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fakes::read_file(dir / "store" / "new.wav"), want);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.wav"));
    EXPECT_EQ(from_fifo, want);
    EXPECT_TRUE(fs::is_character_file(dir / "null.wav"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(files("store"), (std::vector<std::string>{"dangling.wav", "new.wav", "old.wav"}));
}

// No output of a render replaces one of its pieces or another output, whatever names
// reach them (links, the device log): refused with status 2 before anything is written.
TEST_F(CommandLineEndToEnd, RenderRefusesAnOutputThatIsAPieceOrAnotherOutput) {
    const std::string scale = fakes::read_file(example("SCALE.MUS"));
    example("DUET.MUS");
    fs::create_symlink("SCALE.MUS", dir / "alias.wav");
    fs::create_symlink("SCALE.MUS", dir / "s.voice2.wav");
    // Two names in o/ for one file, two in free/ for one name still free.
    for (const auto& [d, to] : {std::pair{"o", "../B.wav"}, std::pair{"free", "../new.wav"}}) {
        fs::create_directory(dir / d);
        fs::create_symlink(to, dir / d / "SCALE.wav");
        fs::create_symlink(to, dir / d / "DUET.wav");
    }
    std::ofstream(dir / "B.wav") << "B";
    std::ofstream(dir / "log.wav") << "log";
    const struct {
        std::vector<std::string> args, env;
        std::string err;
    } cases[] = {
        {{"--render", "SCALE.MUS", "-o", "SCALE.MUS"},
         {},
         "cannot write \"SCALE.MUS\": it is the input \"SCALE.MUS\""},
        {{"--render", "SCALE.MUS", "-o", "alias.wav"},
         {},
         "cannot write \"alias.wav\": it is the input \"SCALE.MUS\""},
        {{"--render", "SCALE.MUS", "DUET.MUS", "-o", "o/"},
         {},
         "\"SCALE.MUS\" and \"DUET.MUS\" would both be written to \"o/DUET.wav\""},
        {{"--render", "SCALE.MUS", "DUET.MUS", "-o", "free/"},
         {},
         "\"SCALE.MUS\" and \"DUET.MUS\" would both be written to \"free/DUET.wav\""},
        {{"--render", "DUET.MUS", "-o", "d.wav"},
         {"QUORVELANDINE_DEVICE_LOG=DUET.MUS"},
         "cannot write \"DUET.MUS\": it is the input \"DUET.MUS\""},
        {{"--render", "DUET.MUS", "-o", "log.wav"},
         {"QUORVELANDINE_DEVICE_LOG=log.wav"},
         "the device log \"log.wav\" would be written over by \"log.wav\""},
        {{"--render", "SCALE.MUS", "--stems", "-o", "s.wav"},
         {},
         "cannot write \"s.voice2.wav\": it is the input \"SCALE.MUS\""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, "quorvelandine: " + c.err + "\n");
        EXPECT_EQ(fakes::read_file(dir / "SCALE.MUS"), scale);
        EXPECT_EQ(fakes::read_file(dir / "B.wav"), "B");
        EXPECT_EQ(fakes::read_file(dir / "log.wav"), "log");
        EXPECT_FALSE(fs::exists(dir / "new.wav"));
        EXPECT_FALSE(fs::exists(dir / "d.wav"));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "alias.wav"));
}

// A render ended at any moment, by a break or by SIGKILL, leaves no part of a file: the
// old file as it was or the whole new one, and nothing beside it. SIGKILL, which nothing
// catches, may leave a hidden part in the moment before the new file takes its name; the
// next render into the directory takes it away.
TEST_F(CommandLineEndToEnd, RenderEndedAtAnyMomentLeavesNoPart) {
    const std::string piece = (fakes::examples_dir() / "GREENSL.MUS").string();
    const std::string scale = (fakes::examples_dir() / "SCALE.MUS").string();
    for (int sig : {SIGTERM, SIGKILL})
        for (bool existing : {false, true})
            for (int delay_us :
                 {0, 1000, 1500, 2000, 2500, 3000, 5000, 10000, 20000, 40000, 80000}) {
                if (existing) std::ofstream(dir / "g.wav") << "old";
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    if (chdir(dir.c_str()) != 0) _exit(126);
                    int devnull = open("/dev/null", O_WRONLY);
                    dup2(devnull, STDERR_FILENO);
                    execl(qvtest::program().c_str(), "quorvelandine", "--render", piece.c_str(),
                          "-o", "g.wav", static_cast<char*>(nullptr));
                    _exit(127);
                }
                usleep(static_cast<useconds_t>(delay_us));
                kill(pid, sig);
                int st = 0;
                waitpid(pid, &st, 0);
                if (sig == SIGKILL) {
                    ASSERT_EQ(run({"--render", scale, "-o", "n.wav"}).status, 0);
                    fs::remove(dir / "n.wav");
                }
                const std::string what = std::string(strsignal(sig)) +
                                         (existing ? ", over a file" : "") + " after " +
                                         std::to_string(delay_us) + " us";
                auto left = files();
                if (!WIFSIGNALED(st) || existing) {
                    EXPECT_EQ(left, (std::vector<std::string>{"g.wav"})) << what;
                }
                for (const auto& f : left)
                    EXPECT_EQ(f, "g.wav") << what;
                if (!left.empty()) {
                    std::string text = fakes::read_file(dir / "g.wav");
                    if (text != "old") {
                        EXPECT_TRUE(fakes::read_wav((dir / "g.wav").string()).ok) << what;
                    }
                }
                for (const auto& f : left)
                    fs::remove(dir / f);
            }
}

} // namespace
