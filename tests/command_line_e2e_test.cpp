// The built programs' command lines: help, version, refusals, the directory argument, and
// rendering pieces into WAV files without the menu.
#include "testing/helpers.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <regex>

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
        EXPECT_EQ(r.err, "");
    }
    for (const char* a : {"-V", "--version"}) {
        auto r = run({a});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "quorvelandine 1.1\n");
        EXPECT_EQ(r.err, "");
    }
    for (const char* t : {"mus-asm", "mus-dis", "mus-midi"}) {
        auto r = run({"--version"}, {}, tool(t));
        EXPECT_EQ(r.status, 0) << t;
        EXPECT_EQ(r.out, std::string(t) + " 1.1\n");
    }
}

// One line on standard error that names the trouble, nothing on standard output, 2.
TEST_F(CommandLineEndToEnd, RefusalsAreOneLineAndStatusTwo) {
    std::ofstream(dir / "plain") << "x";
    struct Case {
        std::vector<std::string> args;
        const char* named;
    } cases[] = {
        {{"--bogus"}, "'--bogus'"},
        {{"-x"}, "'-x'"},
        {{"one", "two"}, "'two'"},
        {{"no-such-dir"}, "no-such-dir"},
        {{"plain"}, "plain"},
        {{"--render", "A.MUS", "B.MUS", "-o", "plain"}, "plain"},
        {{"--render", "A.MUS", "-o", "no-such-dir/a.wav"}, "no-such-dir/a.wav"},
        {{"--render", "A.MUS", "-o", "no-such-dir/"}, "no-such-dir"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.named;
        EXPECT_EQ(r.out, "") << c.named;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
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
        r.err, std::regex("\nquorvelandine: DUET\\.MUS -> duet\\.wav: 0:0[0-9]\\.[0-9], peak "
                          "-[0-9]+\\.[0-9] dBFS\n$")))
        << r.err;
    EXPECT_EQ(fakes::read_file(dir / "duet.wav"), fakes::read_file(dir / "menu.wav"));

    auto s = run({"--render", "DUET.MUS", "-o", "-"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, fakes::read_file(dir / "menu.wav"));
    EXPECT_NE(s.err.find("-> standard output:"), std::string::npos);
}

TEST_F(CommandLineEndToEnd, RenderOfSeveralPiecesWritesOneFileEach) {
    fs::create_directory(dir / "out");
    auto r = run({"--render", (fakes::examples_dir() / "SCALE.MUS").string(),
                  (fakes::examples_dir() / "DUET.MUS").string(), "-o", "out/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files("out"), (std::vector<std::string>{"DUET.wav", "SCALE.wav"}));
    EXPECT_GT(fs::file_size(dir / "out" / "SCALE.wav"), fs::file_size(dir / "out" / "DUET.wav"));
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
        {{"--render", "NONE.MUS", "-o", "none.wav"}, "Couldn't open 'NONE.MUS'.\n", {}},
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
    // One bad piece among good ones: the good ones are written all the same.
    fs::create_directory(dir / "out");
    auto r =
        run({"--render", "BIG.MUS", (fakes::examples_dir() / "DUET.MUS").string(), "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files("out"), (std::vector<std::string>{"DUET.wav"})) << "no BIG.wav";
}

// A break at any moment of a render leaves no half-written file behind: only the finished
// file, or nothing.
TEST_F(CommandLineEndToEnd, BreakDuringARenderLeavesNoPart) {
    const std::string piece = (fakes::examples_dir() / "GREENSL.MUS").string();
    for (int delay_us : {0, 1000, 1500, 2000, 2500, 3000, 5000, 10000, 20000, 40000, 80000}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            execl(qvtest::program().c_str(), "quorvelandine", "--render", piece.c_str(), "-o",
                  "g.wav", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delay_us));
        kill(pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
        auto left = files();
        if (!WIFSIGNALED(st)) {
            EXPECT_EQ(left, (std::vector<std::string>{"g.wav"})) << delay_us;
        }
        for (const auto& f : left) // a break after the rename leaves the whole file
            EXPECT_EQ(f, "g.wav") << delay_us;
        for (const auto& f : left)
            fs::remove(dir / f);
    }
}

} // namespace
