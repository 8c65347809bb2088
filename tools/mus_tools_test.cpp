// mus-asm and mus-dis as a user runs them: exit status, where messages go, that a failed
// assembly leaves no file behind, and what -o writes to.
#include "testing/helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// What one shell command line left behind: its exit status, or -1 when the shell did not exit
// normally, which matches no status the tests expect, and the full text of both output streams.
struct Outcome {
    int status;
    std::string out, err;
};

using fakes::read_file;

// Writes in binary, so zero bytes and line ends reach the file unchanged, and replaces what stood
// there. The stream closes on return, so a tool started afterwards sees the whole file.
void spit(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// Gives each test an empty directory of its own and runs the tools there as child processes.
// Commands can use bare file names because run() changes into that directory, while the test body
// reaches the same files through dir.
class Tools : public testing::Test {
  protected:
    fs::path dir;
    std::string bin;

    void SetUp() override {
        // The tools stand in the build directory's top level, one above this test.
        const char* b = std::getenv("QV_BINARY_DIR");
        // The environment variable wins when set. Otherwise the path of the running test is
        // climbed twice: /b/tests/t gives /b/tests, then /b.
        bin = b ? std::string(b)
                : fs::canonical("/proc/self/exe").parent_path().parent_path().string();
        // The process id and the test name together keep tests apart that run at the same time,
        // whether in one build directory or several.
        dir = fs::temp_directory_path() /
              ("mus-tools-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, and files left by an earlier run would spoil the
        // checks that some file does not exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Runs after a failed ASSERT too, since that only leaves the test body.
    void TearDown() override { fs::remove_all(dir); }

    // Runs a shell command line in the test's directory; TOOL names are replaced by paths.
    Outcome run(const std::string& line) {
        // The braces make the two redirections cover the whole line, not just its last command;
        // the shell needs the semicolon before the closing brace. A redirection inside the line,
        // such as >WANT.MUS, still takes precedence for its own command. The build directory comes
        // first in PATH, so an installed tool of the same name is not picked up.
        std::string cmd = "cd '" + dir.string() + "' && PATH='" + bin + "':$PATH; { " + line +
                          "; } >out.txt 2>err.txt";
        // The shell reports the status of the last command in the line, and for a pipeline that of
        // its last member. A test that cares about an earlier command has to save its status
        // itself, as the rc1 file below does.
        int rc = std::system(cmd.c_str());
        // system() returns a wait status, not an exit code, so it is taken apart here. Both
        // streams are read at once because the next run() overwrites out.txt and err.txt.
        Outcome r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(dir / "out.txt"),
                  read_file(dir / "err.txt")};
        return r;
    }
};

// Nothing of an unfinished output: no hidden name beside the one written.
void expect_no_part_files(const fs::path& d) {
    // Looks at one directory without descending, so a subdirectory that receives output needs a
    // call of its own. The files out.txt and err.txt made by run() pass, as they have no leading
    // dot.
    for (const auto& e : fs::directory_iterator(d))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// A valid piece: one quarter note in phrase 0, played by voice 0, with voices 1 to 3 present but
// empty. Tests that need some correct input share it, and one below pins its assembled size at 20
// bytes, so a change here must be carried there.
const char* const GOOD = "phrase 0\n  C4 1/4\nend\nvoice 0\n  play 0\nend\nvoice 1\nend\nvoice "
                         "2\nend\nvoice 3\nend\neof\n";

TEST_F(Tools, HelpGoesToStandardOutputWithStatus0) {
    for (const char* tool : {"mus-asm", "mus-dis"}) {
        Outcome r = run(std::string(tool) + " --help");
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_NE(r.out.find("usage: " + std::string(tool)), std::string::npos) << tool;
        EXPECT_EQ(r.err, "") << tool;
    }
}

TEST_F(Tools, BadUsageIsStatus2WithAMessageOnStandardError) {
    spit(dir / "a.mtx", GOOD);
    // No input, no -o, -o without a value, too many inputs and unknown options. The files a.MUS,
    // b.MUS and b.mtx do not exist, yet 2 is expected and not 1: the command line must be judged
    // before any file is opened.
    for (const char* line : {"mus-asm", "mus-asm a.mtx", "mus-asm -o x.MUS", "mus-asm a.mtx -o",
                             "mus-asm a.mtx b.mtx -o x.MUS", "mus-asm --frobnicate a.mtx -o x.MUS",
                             "mus-dis", "mus-dis a.MUS b.MUS", "mus-dis -x"}) {
        Outcome r = run(line);
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        // Works because both names, mus-asm and mus-dis, are seven characters long.
        const std::string tool = std::string(line).substr(0, 7);
        // With a start position of 0, rfind can match at the very beginning and nowhere else,
        // which makes this a test for a prefix.
        EXPECT_EQ(r.err.rfind(tool + ": ", 0), 0u) << r.err;
        // The first newline must also be the last character, so the message is exactly one line.
        // For an empty text both sides would be npos and agree; the prefix check above is what
        // catches that case.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find("; try '" + tool + " --help'"), std::string::npos) << r.err;
    }
    // One check after the loop is enough, since none of the lines may create the file.
    EXPECT_FALSE(fs::exists(dir / "x.MUS"));
}

TEST_F(Tools, AssembleThenDisassembleFromFilesAndPipes) {
    spit(dir / "a.mtx", GOOD);
    Outcome r = run("mus-asm a.mtx -o A.MUS");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string bytes = read_file(dir / "A.MUS");
    EXPECT_EQ(bytes.size(), 20u);

    // The listing must be valid input that assembles to the same bytes. The status is that of
    // mus-asm, the last in the pipe; a failing mus-dis would show up as missing or different
    // bytes.
    r = run("mus-dis A.MUS | mus-asm - -o B.MUS");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "B.MUS"), bytes);

    // Here "-" stands for standard input on both tools and for standard output after -o, so the
    // binary form passes through a pipe as well.
    r = run("mus-asm - -o - < a.mtx | mus-dis -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    [1]  play 0"), std::string::npos) << r.out;
}

TEST_F(Tools, ErrorsNameFileLineAndColumnAndNoFileIsWritten) {
    spit(dir / "bad.mtx", "phrase 0\n  C4 1/4\n  Q4 1/4\nend\nvoice 0\n  play x\nend\n");
    spit(dir / "OLD.MUS", "keep me");
    // One output name is new and the other already holds a file, so both "not created" and "not
    // touched" are covered. The first status goes into rc1 because the shell would report just the
    // second.
    Outcome r = run("mus-asm bad.mtx -o NEW.MUS; echo $? >rc1; mus-asm bad.mtx -o OLD.MUS");
    EXPECT_EQ(read_file(dir / "rc1"), "1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.mtx:3:3: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.mtx:6:8: error: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "NEW.MUS"));
    EXPECT_EQ(read_file(dir / "OLD.MUS"), "keep me");
    expect_no_part_files(dir);

    r = run("mus-asm - -o NEW.MUS < bad.mtx");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("<stdin>:3:3: error: "), std::string::npos) << r.err;
}

TEST_F(Tools, TooLargeAFileIsNotWritten) {
    // 5000 lines of 7 bytes, with the first and last line, make 35013 bytes of text. That is far
    // below the limit of 1048576 for input, so it is the size of the assembled result that must be
    // refused, and the message has to name 9999.
    std::string t = "phrase 0\n";
    for (int i = 0; i < 5000; ++i)
        t += "C4 1/4\n";
    spit(dir / "big.mtx", t + "end\n");
    Outcome r = run("mus-asm big.mtx -o BIG.MUS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("9999"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "BIG.MUS"));
}

// Every input is read up to its stated limit and no further: what is larger is refused in
// one line, with status 1 and no file, and memory stays small whatever comes (here under
// a 200 MB address space, far below what reading /dev/zero whole would take).
TEST_F(Tools, InputLargerThanItsLimitIsRefusedInOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limited; // the sanitizers' shadow memory alone is larger
#else
    // The unit is 1024 bytes. The limit is set in the shell itself, so it is inherited by every
    // command that follows in the line, on both sides of a pipe.
    const std::string limited = "ulimit -v 200000; ";
#endif
    // /dev/zero has no end and its size is not known beforehand, so the limit has to act while
    // reading. Files are named in quotes and standard input as <stdin>. A text may hold 1024 *
    // 1024 = 1048576 bytes, a MIDI file eight times that, 8388608.
    struct {
        std::string line, err;
    } cases[] = {
        {"mus-asm /dev/zero -o x.out",
         "mus-asm: \"/dev/zero\" is larger than 1048576 bytes, the most a music text holds\n"},
        {"mus-asm - -o x.out < /dev/zero",
         "mus-asm: <stdin> is larger than 1048576 bytes, the most a music text holds\n"},
        {"mus-dis /dev/zero",
         "mus-dis: \"/dev/zero\" is larger than 9999 bytes, the most a music file holds\n"},
        {"mus-midi /dev/zero -o x.out",
         "mus-midi: \"/dev/zero\" is larger than 9999 bytes, the most a music file holds\n"},
        {"mus-midi --import /dev/zero -o x.out",
         "mus-midi: \"/dev/zero\" is larger than 8388608 bytes, the most a MIDI file holds\n"},
        {"cat /dev/zero | mus-midi --import - -o x.out",
         "mus-midi: <stdin> is larger than 8388608 bytes, the most a MIDI file holds\n"},
    };
    for (const auto& c : cases) {
        Outcome r = run(limited + c.line);
        EXPECT_EQ(r.status, 1) << c.line;
        // The whole text is compared, not a part, so a second line or a message about failed
        // allocation would fail the test.
        EXPECT_EQ(r.err, c.err) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_FALSE(fs::exists(dir / "x.out")) << c.line;
    }
}

// Names from outside are shown escaped: nothing a terminal would act on reaches it raw.
TEST_F(Tools, NamesInMessagesAreEscaped) {
    spit(dir / "a.mtx", GOOD);
    // The doubled backslashes leave \033 and \007 for the shell's printf, which turns them into
    // real control bytes in the name. The expected text holds a visible \e and \x07 instead. The
    // cases cover an input that cannot be opened, an output that cannot be written, and the file
    // name in front of an assembly error.
    struct {
        std::string line, err;
    } cases[] = {
        {"mus-asm \"$(printf '\\033[2J\\007.mtx')\" -o x.out",
         "mus-asm: cannot open \"\\e[2J\\x07.mtx\": No such file or directory\n"},
        {"mus-asm a.mtx -o \"$(printf 'no/\\033]0;x\\007/x.out')\"",
         "mus-asm: cannot write \"no/\\e]0;x\\x07/x.out\": No such file or directory\n"},
        {"n=\"$(printf '\\033[1m.mtx')\"; printf 'phrase 0\\n  Q4 1/4\\nend\\n' > \"$n\"; "
         "mus-asm \"$n\" -o x.out",
         "\\e[1m.mtx:2:3: error: "},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.line);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.line << ": " << r.err;
        // Newline and 0x20 to 0x7E are all that may appear. Bytes above 127 fail as well, whether
        // char is signed, and they are negative, or not.
        for (char ch : r.err)
            EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << c.line << ": " << r.err;
    }
}

TEST_F(Tools, UnreadableInputIsStatus1) {
    Outcome r = run("mus-asm missing.mtx -o X.MUS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.mtx"), std::string::npos) << r.err;
    r = run("mus-dis missing.MUS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.MUS"), std::string::npos) << r.err;
    spit(dir / "a.mtx", GOOD);
    // The input is good and the directory of the output is missing. That is status 1, not 2,
    // because the command line itself was well formed.
    r = run("mus-asm a.mtx -o no/such/dir/A.MUS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/dir/A.MUS"), std::string::npos) << r.err;
}

// -o names what a redirection would reach: links are followed, devices and FIFOs are
// written in place, and only a regular file is replaced, whole or not at all.
TEST_F(Tools, OutputThroughASymlinkReachesItsTarget) {
    spit(dir / "a.mtx", GOOD);
    // The shell writes this reference copy from standard output, so it does not depend on how the
    // tool handles a named output file.
    ASSERT_EQ(run("mus-asm a.mtx -o - >WANT.MUS").status, 0);
    fs::create_directory(dir / "store");
    spit(dir / "store" / "OLD.MUS", "old");
    // A relative target counts from the directory of the link, not from the current one. CHAIN.MUS
    // leads to store/DANGLING.MUS and on to store/NEW.MUS, which does not exist yet and has to be
    // created there; resolved wrongly, NEW.MUS would appear one level up.
    fs::create_symlink("store/OLD.MUS", dir / "LINK.MUS");
    fs::create_symlink("NEW.MUS", dir / "store" / "DANGLING.MUS");         // relative to store/
    fs::create_symlink(dir / "store" / "DANGLING.MUS", dir / "CHAIN.MUS"); // absolute

    Outcome r = run("mus-asm a.mtx -o LINK.MUS && mus-asm a.mtx -o CHAIN.MUS");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.MUS"));
    EXPECT_TRUE(fs::is_symlink(dir / "CHAIN.MUS"));
    EXPECT_TRUE(fs::is_symlink(dir / "store" / "DANGLING.MUS"));
    EXPECT_EQ(read_file(dir / "store" / "OLD.MUS"), read_file(dir / "WANT.MUS"));
    EXPECT_EQ(read_file(dir / "store" / "NEW.MUS"), read_file(dir / "WANT.MUS"));
    // Checked in store because that is where the final targets lie.
    expect_no_part_files(dir / "store");

    // A link to itself has no target to reach, so the tool must give up with a message and leave
    // the link alone.
    fs::create_symlink("LOOP.MUS", dir / "LOOP.MUS");
    r = run("mus-asm a.mtx -o LOOP.MUS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"LOOP.MUS\""), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "LOOP.MUS"));
}

TEST_F(Tools, OutputToAFifoIsWrittenInPlace) {
    spit(dir / "a.mtx", GOOD);
    ASSERT_EQ(run("mus-asm a.mtx -o - >WANT.MUS").status, 0);
    ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone reads, so cat starts first in the
    // background. If the tool never opened the FIFO, timeout would end cat and wait could still
    // return. The status is saved before wait replaces it, and wait makes sure GOT.MUS is complete
    // before the test reads it.
    Outcome r = run("timeout 20 cat PIPE >GOT.MUS & mus-asm a.mtx -o PIPE; rc=$?; wait; exit $rc");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "GOT.MUS"), read_file(dir / "WANT.MUS"));
    EXPECT_TRUE(fs::is_fifo(dir / "PIPE"));
}

TEST_F(Tools, OutputToADeviceNodeIsWrittenInPlace) {
    spit(dir / "a.mtx", GOOD);
    // A null device of our own where the test may make one (as root); otherwise the
    // system's, reached through a link.
    fs::path node = dir / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        fs::create_symlink("/dev/null", node);
    Outcome r = run("mus-asm a.mtx -o null");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // This check follows links, so it holds for the test's own node and for the link to /dev/null
    // alike. It would fail if the tool had put a regular file under that name.
    EXPECT_TRUE(fs::is_character_file(node));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Tools, ARegularFileIsReplacedWholeAndKeepsItsPermissions) {
    spit(dir / "a.mtx", GOOD);
    ASSERT_EQ(run("mus-asm a.mtx -o - >WANT.MUS").status, 0);
    // With 20 bytes written over 500 and no truncation, 480 old ones would remain at the end and
    // the comparison below would fail.
    spit(dir / "OLD.MUS", std::string(500, 'x')); // longer than what replaces it
    // Read and write for the owner alone differs from what a new file gets under a common umask
    // such as 022, so permissions that were not carried over show up.
    fs::permissions(dir / "OLD.MUS", fs::perms::owner_read | fs::perms::owner_write);
    Outcome r = run("mus-asm a.mtx -o OLD.MUS");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "OLD.MUS"), read_file(dir / "WANT.MUS"));
    EXPECT_EQ(fs::status(dir / "OLD.MUS").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::create_directory(dir / "D.MUS");
    r = run("mus-asm a.mtx -o D.MUS");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mus-asm: cannot write \"D.MUS\": Is a directory\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_directory(dir / "D.MUS"));
}

TEST_F(Tools, DisassemblingARefusedFileShowsItAndThePlayersReason) {
    // The length is given because the data contains a zero byte, at which the string would
    // otherwise end.
    spit(dir / "CUT.MUS", std::string("\xAA\x00\x1C\x06\xAA\x14\x02", 7));
    Outcome r = run("mus-dis CUT.MUS");
    EXPECT_EQ(r.status, 1);
    // A refused file is still listed on standard output, with the reason in the listing, while
    // standard error names the file and repeats the reason. The status tells a script that the
    // file is not playable.
    EXPECT_NE(r.out.find("phrase 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No end of record"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("mus-dis: \"CUT.MUS\": the player refuses this file: No end of record"),
              std::string::npos)
        << r.err;
}

TEST_F(Tools, EveryExampleIsWhatMusAsmMakesOfItsText) {
    const fs::path examples = fakes::examples_dir();
    int pieces = 0;
    for (const auto& e : fs::directory_iterator(examples)) {
        if (e.path().extension() != ".mtx") continue;
        ++pieces;
        fs::path mus = e.path();
        mus.replace_extension(".MUS");
        // The status is that of cmp, which is 0 for identical bytes. If mus-asm fails, its missing
        // output makes cmp report a difference, and its message breaks the check for an empty
        // standard error.
        Outcome r = run("mus-asm '" + e.path().string() + "' -o - | cmp - '" + mus.string() + "'");
        EXPECT_EQ(r.status, 0) << e.path() << ": " << r.out << r.err;
        EXPECT_EQ(r.err, "") << e.path();
    }
    // Without a lower bound, the loop would pass on a directory that holds no texts at all.
    EXPECT_GE(pieces, 5);
}

// No -o replaces what the run reads: whatever name reaches the input (itself, a link, a
// hard link, another path, standard input) is refused with status 2, and nothing changes.
TEST_F(Tools, AnOutputThatIsTheInputIsRefused) {
    spit(dir / "S.mtx", GOOD);
    ASSERT_EQ(run("mus-asm S.mtx -o S.MUS && mus-midi S.MUS -o S.mid && mkdir sub").status, 0);
    const std::string mus = read_file(dir / "S.MUS"), mid = read_file(dir / "S.mid");
    struct {
        std::string line, err;
    } cases[] = {
        {"mus-asm S.mtx -o S.mtx", "mus-asm: cannot write \"S.mtx\": it is the input \"S.mtx\""},
        {"mus-asm - -o S.mtx < S.mtx",
         "mus-asm: cannot write \"S.mtx\": it is the input standard input"},
        {"mus-asm ./S.mtx -o sub/../S.mtx",
         "mus-asm: cannot write \"sub/../S.mtx\": it is the input \"./S.mtx\""},
        {"mus-midi S.MUS -o S.MUS", "mus-midi: cannot write \"S.MUS\": it is the input \"S.MUS\""},
        {"mus-midi --import S.mid -o S.mid",
         "mus-midi: cannot write \"S.mid\": it is the input \"S.mid\""},
        {"ln -f S.MUS hard.mid && mus-midi S.MUS -o hard.mid",
         "mus-midi: cannot write \"hard.mid\": it is the input \"S.MUS\""},
        {"mus-roll S.MUS -o S.MUS", "mus-roll: cannot write \"S.MUS\": it is the input \"S.MUS\""},
        {"ln -sf S.MUS alias.svg && mus-roll S.MUS -o alias.svg",
         "mus-roll: cannot write \"alias.svg\": it is the input \"S.MUS\""},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.line);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, c.err + "\n") << c.line;
        EXPECT_EQ(read_file(dir / "S.mtx"), GOOD) << c.line;
        EXPECT_EQ(read_file(dir / "S.MUS"), mus) << c.line;
        EXPECT_EQ(read_file(dir / "S.mid"), mid) << c.line;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "alias.svg"));
    EXPECT_EQ(fs::hard_link_count(dir / "S.MUS"), 2u);
}

// -o reaches what a shell's redirection reaches, and only that: what `cat >` would be
// refused is refused with its reason; what it could write is written, in place where a
// new file would not be the old one (a read-only directory, hard links, an owner the
// writer cannot give a file), keeping owner, group, mode and links. Run as an ordinary
// user: as root, that is nobody (65534); the cases of another user's file need root.
TEST_F(Tools, OutputIsWhatAShellRedirectionWouldReach) {
    const bool root = ::geteuid() == 0;
    const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (root && run(as_user + "test -x '" + bin + "/mus-asm'").status != 0)
        GTEST_SKIP() << "the user nobody cannot run the build's programs here";
    spit(dir / "a.mtx", GOOD);
    ASSERT_EQ(run("mus-asm a.mtx -o - >WANT.MUS").status, 0);
    const std::string want = read_file(dir / "WANT.MUS");
    // u/: the user's own directory; ro/: one the user cannot write.
    fs::create_directory(dir / "u");
    fs::create_directory(dir / "ro");
    auto users = [&](const fs::path& p) {
        if (root) {
            ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
        }
    };
    users(dir / "u");
    struct stat st;
    ASSERT_EQ(::stat((dir / "u").c_str(), &st), 0);
    const uid_t user = st.st_uid;

    spit(dir / "u" / "ro.MUS", "old"); // the user's own, read-only
    users(dir / "u" / "ro.MUS");
    fs::permissions(dir / "u" / "ro.MUS",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    spit(dir / "ro" / "w.MUS", "old, and longer than what replaces it"); // writable by all
    fs::permissions(dir / "ro" / "w.MUS", fs::perms::all & ~fs::perms::owner_exec &
                                              ~fs::perms::group_exec & ~fs::perms::others_exec);
    if (!root) fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    spit(dir / "u" / "h1.MUS", "old"); // two names for one file
    fs::create_hard_link(dir / "u" / "h1.MUS", dir / "u" / "h2.MUS");
    users(dir / "u" / "h1.MUS");
    spit(dir / "u" / "other.MUS", "old"); // root's, in the user's directory
    spit(dir / "u" / "mine.MUS", "old");  // the user's, replaced by root
    users(dir / "u" / "mine.MUS");
    fs::permissions(dir / "u" / "mine.MUS",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(::stat((dir / "ro" / "w.MUS").c_str(), &st), 0);
    const ino_t w_ino = st.st_ino;
    {
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = (dir / "u" / "sock").string();
        ASSERT_LT(path.size(), sizeof a.sun_path);
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(s);
    }

    struct {
        const char* out;
        bool as_root, needs_root; // run by root; only where the test runs as root
        const char* err;          // "" when it is written
    } cases[] = {
        {"u/ro.MUS", false, false, "mus-asm: cannot write \"u/ro.MUS\": Permission denied\n"},
        {"u/other.MUS", false, true, "mus-asm: cannot write \"u/other.MUS\": Permission denied\n"},
        {"u/sock", false, false, "mus-asm: cannot write \"u/sock\": a socket\n"},
        {"ro/w.MUS", false, false, ""},
        {"u/h1.MUS", false, false, ""},
        {"u/mine.MUS", true, true, ""},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !root) continue;
        Outcome r = run((c.as_root ? "" : as_user) + "mus-asm a.mtx -o " + c.out);
        EXPECT_EQ(r.status, *c.err ? 1 : 0) << c.out << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.out;
        if (*c.err && fs::is_regular_file(dir / c.out)) {
            EXPECT_EQ(read_file(dir / c.out), "old") << c.out;
        }
    }
    EXPECT_EQ(read_file(dir / "ro" / "w.MUS"), want);
    ASSERT_EQ(::stat((dir / "ro" / "w.MUS").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, w_ino); // in place
    EXPECT_EQ(read_file(dir / "u" / "h1.MUS"), want);
    EXPECT_EQ(read_file(dir / "u" / "h2.MUS"), want);
    EXPECT_EQ(fs::hard_link_count(dir / "u" / "h2.MUS"), 2u);
    if (root) {
        EXPECT_EQ(read_file(dir / "u" / "mine.MUS"), want);
        ASSERT_EQ(::stat((dir / "u" / "mine.MUS").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    fs::permissions(dir / "ro", fs::perms::owner_all);
    expect_no_part_files(dir / "u");
    expect_no_part_files(dir / "ro");
}

// Every tool meets a file size limit as a failed write, told in one line with status 1
// and nothing left (not killed by SIGXFSZ), and a break as the end of the run: whatever
// moment it comes, the old file is whole or the new one is, and nothing is beside it.
TEST_F(Tools, SizeLimitsAndBreaksLeaveNoPartOfAnOutput) {
    // A piece whose every output is larger than the 1,024 bytes of ulimit -f 1.
    std::string text = "phrase 0\n";
    for (unsigned x = 1, i = 0; i < 700; ++i) {
        x = x * 1103515245u + 12345u;
        text += std::string("  ") + "CDEFGAB"[x % 7] + std::to_string(3 + (x >> 3) % 3) +
                ((x >> 5) % 2 ? " 1/8\n" : " 1/4\n");
    }
    spit(dir / "a.mtx", text + "end\nvoice 0\n  play 0\nend\nvoice 1\nend\nvoice 2\nend\nvoice "
                               "3\nend\neof\n");
    ASSERT_EQ(run("mus-asm a.mtx -o A.MUS && mus-midi A.MUS -o a.mid").status, 0);
    ASSERT_EQ(run("test $(mus-midi --import a.mid -o - | wc -c) -gt 1024").status, 0);
    for (const char* line :
         {"mus-asm a.mtx -o x.out", "mus-midi A.MUS -o x.out", "mus-midi --import a.mid -o x.out",
          "mus-roll A.MUS -o x.out", "mus-dis A.MUS >x.out"}) {
        Outcome r = run(std::string("ulimit -f 1; ") + line);
        EXPECT_EQ(r.status, 1) << line;
        const std::string tool(line, std::strchr(line, ' '));
        // The last line, after what the tool tells of its work.
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind(tool + ": cannot write ", 0), 0u) << line << ": " << r.err;
        EXPECT_NE(last.find(": File too large\n"), std::string::npos) << line << ": " << r.err;
        if (std::string(line).find(">x.out") == std::string::npos) {
            EXPECT_FALSE(fs::exists(dir / "x.out")) << line;
        }
        fs::remove(dir / "x.out");
        expect_no_part_files(dir);
    }

    const std::string tool = bin + "/mus-midi", mid = (dir / "a.mid").string();
    const std::string want = read_file(dir / "A.MUS");
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        for (int delay_us : {0, 200, 500, 1000, 1500, 2000, 3000, 5000}) {
            spit(dir / "OLD.MUS", "old");
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int devnull = ::open("/dev/null", O_WRONLY);
                ::dup2(devnull, STDERR_FILENO);
                ::execl(tool.c_str(), "mus-midi", "--import", mid.c_str(), "-o",
                        (dir / "OLD.MUS").c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::usleep(static_cast<useconds_t>(delay_us));
            ::kill(pid, sig);
            int st = 0;
            ::waitpid(pid, &st, 0);
            const std::string what =
                std::string(strsignal(sig)) + " after " + std::to_string(delay_us) + " us";
            EXPECT_TRUE((WIFEXITED(st) && WEXITSTATUS(st) == 0) ||
                        (WIFSIGNALED(st) && WTERMSIG(st) == sig))
                << what << ": status " << st;
            const std::string got = read_file(dir / "OLD.MUS");
            EXPECT_TRUE(got == "old" || got == want) << what;
            expect_no_part_files(dir);
        }
}

// A part file whose writer was killed (SIGKILL cannot be caught) is taken away by the
// next output written into its directory; one whose writer still holds it stays, and so
// does every other name.
TEST_F(Tools, APartLeftByAKilledWriterGoesWithTheNextOutput) {
    spit(dir / "a.mtx", GOOD);
    fs::create_directory(dir / "other");
    const char* stale[] = {".OLD-part-abc123", ".x-part-ZZ9zz0"};
    const char* kept[] = {".OLD-part-Held00", ".OLD-part-abc12", ".OLD-part-abc12!", ".notes",
                          "OLD-part-abc123"};
    for (const char* n : stale) {
        spit(dir / n, "left by a kill");
        spit(dir / "other" / n, "left by a kill, elsewhere");
    }
    for (const char* n : kept)
        spit(dir / n, "kept");
    // Held by this test, as a live writer holds its part.
    int held = ::open((dir / ".OLD-part-Held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Outcome r = run("mus-asm a.mtx -o OLD.MUS");
    ::close(held);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* n : stale) {
        EXPECT_FALSE(fs::exists(dir / n)) << n;
        EXPECT_TRUE(fs::exists(dir / "other" / n)) << n;
    }
    for (const char* n : kept)
        EXPECT_EQ(read_file(dir / n), "kept") << n;
}

} // namespace

// A music file is written whatever its name, but one the menu will not list gets a line
// saying so and what would be listed; a device or a listed name gets none.
TEST_F(Tools, AMusicFileTheMenuWouldNotListIsWrittenWithAWarning) {
    spit(dir / "a.mtx", GOOD);
    ASSERT_EQ(run("mus-asm a.mtx -o A.MUS && mus-midi A.MUS -o a.mid").status, 0);
    fs::create_directory(dir / "long");
    const struct {
        std::string line, warning;
    } cases[] = {
        {"mus-asm a.mtx -o long/MYFIRSTTUNE.MUS",
         "mus-asm: warning: the menu will not list \"long/MYFIRSTTUNE.MUS\": it lists names of 1 "
         "to 8 characters without blanks, and .MUS; \"MYFIRSTT.MUS\" would be listed\n"},
        {"mus-midi --import a.mid -o 'long/MY TUNE.MUS'", "; \"MYTUNE.MUS\" would be listed\n"},
        {"mus-asm a.mtx -o tune.bin", "; \"tune.MUS\" would be listed\n"},
        {"mus-asm a.mtx -o long/tune.mus", ""},
        {"mus-asm a.mtx -o /dev/null", ""},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.line);
        EXPECT_EQ(r.status, 0) << c.line << ": " << r.err;
        const std::size_t at = r.err.find("warning: the menu");
        if (c.warning.empty())
            EXPECT_EQ(at, std::string::npos) << c.line << ": " << r.err;
        else
            EXPECT_TRUE(r.err.ends_with(c.warning)) << c.line << ": " << r.err;
    }
}

TEST_F(Tools, MusMidiWritesOnlyWhatItCouldMakeWhole) {
    spit(dir / "a.mtx", GOOD);
    ASSERT_EQ(run("mus-asm a.mtx -o A.MUS").status, 0);
    Outcome r = run("mus-midi A.MUS -o a.mid");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "a.mid").substr(0, 4), "MThd");
    r = run("mus-midi --import a.mid -o B.MUS");
    EXPECT_EQ(r.status, 0) << r.err;
    // The import reports on standard error which track feeds which voice, even on success, so an
    // empty stream is not expected here as it is for the export above.
    EXPECT_NE(r.err.find("mus-midi: voice 0: track 2 channel 1, 1 notes\n"), std::string::npos)
        << r.err;
    // A symlink is written through, a device in place.
    fs::create_symlink("target.mid", dir / "link.mid");
    EXPECT_EQ(run("mus-midi A.MUS -o link.mid").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.mid"));
    EXPECT_EQ(read_file(dir / "target.mid"), read_file(dir / "a.mid"));
    EXPECT_EQ(run("mus-midi --import a.mid -o /dev/null").status, 0);

    // Status 2 is for a command line wrong in itself, 1 for trouble with a file; "--tracks 9"
    // gives 1 because the file must be read to know it has 5. In t.mid the header takes 4 + 4 + 6
    // = 14 bytes, so the track chunk starts at byte 14; it claims 256 bytes and the file ends
    // there. Tracks and channels count together: 1,2 and 1,2,3 make five, over the limit of four.
    struct Case {
        const char* line;
        int status;
        const char* err; // the start of standard error
    } cases[] = {
        {"printf '\\252\\037\\377' > w.MUS; mus-midi w.MUS -o x.out", 1, "Wierd record: 30.\n"},
        {"head -c 10000 /dev/zero > big.MUS; mus-midi big.MUS -o x.out", 1,
         "mus-midi: \"big.MUS\" is larger than 9999 bytes, the most a music file holds\n"},
        {"mus-midi missing.MUS -o x.out", 1, "mus-midi: cannot open \"missing.MUS\""},
        {"printf 'MThd\\0\\0\\0\\6\\0\\1\\0\\1\\0\\140MTrk\\0\\0\\1\\0' > t.mid; "
         "mus-midi --import t.mid -o x.out",
         1,
         "mus-midi: \"t.mid\": byte 14: a chunk claims 256 bytes, the file has 0 left; \"x.out\" "
         "not written\n"},
        {"mus-midi --import A.MUS -o x.out", 1,
         "mus-midi: \"A.MUS\": byte 0: not a MIDI file (no MThd header); \"x.out\" not written\n"},
        {"mus-midi --import a.mid --tracks 9 -o x.out", 1,
         "mus-midi: \"a.mid\": there is no track 9 (the file has 5); \"x.out\" not written\n"},
        {"mus-midi --import a.mid --tracks x -o x.out", 2, "mus-midi: --tracks takes numbers"},
        {"mus-midi A.MUS --channels 1 -o x.out", 2,
         "mus-midi: --tracks, --channels and --layout go with"},
        {"mus-midi A.MUS", 2, "mus-midi: no -o FILE given"},
        {"mus-midi --import a.mid --channels 0 -o x.out", 2,
         "mus-midi: --channels takes numbers from 1 to 16"},
        {"mus-midi --import a.mid --channels 17 -o x.out", 2,
         "mus-midi: --channels takes numbers from 1 to 16"},
        {"mus-midi --import a.mid --tracks 0 -o x.out", 2, "mus-midi: --tracks counts from 1"},
        {"mus-midi --import a.mid --layout beats -o x.out", 2,
         "mus-midi: --layout takes time or table"},
        {"mus-midi A.MUS --layout table -o x.out", 2,
         "mus-midi: --tracks, --channels and --layout"},
        {"mus-midi --import a.mid --tracks 1,2,3,4,5 -o x.out", 2,
         "mus-midi: at most four lines can be named"},
        {"mus-midi --import a.mid --tracks 1,2 --channels 1,2,3 -o x.out", 2,
         "mus-midi: at most four lines can be named"},
    };
    for (const auto& c : cases) {
        r = run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << ": " << r.err;
        // Compares the start alone, so a case may leave out the rest of a long message.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.line << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.out")) << c.line;
    }
}

// Thousands of lines left out are told in one line, not one a line.
TEST_F(Tools, MusMidiSumsUpTheLinesItLeavesOut) {
    constexpr int TRACKS = 3000;
    std::string file = std::string("MThd\0\0\0\6\0\1", 10);
    // MIDI numbers have their high byte first: 3000 is 11 * 256 + 184, written as 0x0B 0xB8.
    file += static_cast<char>(TRACKS >> 8);
    file += static_cast<char>(TRACKS & 0xFF);
    file += std::string("\0\x60", 2);
    // Each track: one note (the note-off by running status) and the end of the track.
    const std::string track("MTrk\0\0\0\x0B\0\x90\x3C\x40\x0A\x3C\0\0\xFF\x2F\0", 19);
    for (int t = 0; t < TRACKS; ++t)
        file += track;
    spit(dir / "many.mid", file);
    Outcome r = run("mus-midi --import many.mid -o M.MUS");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each track has one note, and four of the 3000 lines find a voice, which leaves 2996.
    EXPECT_NE(r.err.find("mus-midi: left out: 2996 lines (2996 notes)\n"), std::string::npos)
        << r.err.substr(0, 400);
    // Leaves room for a few other reports but not for one line per track. The excerpt keeps a
    // failure from printing thousands of lines.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 12) << r.err.substr(0, 400);
}
