// The player for files (quorvelandine FILE.MUS...) on the emulated device: played through,
// the device takes what the menu gives it; the transport keys from a pipe on the fast
// clock, against the menu's own device log; the queue, its failures, and the terminal.
#include "testing/helpers.h"
#include "tests/device_log.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using qvtest::Line;

namespace {

const std::string SWITCH_OFF = qvtest::all_notes_off();
// Right, as the console gives it: 0 and the scan code.
const std::string RIGHT = std::string("\0M", 2);

// The bytes of a log line as (pitch, on) commands.
std::vector<std::pair<int, bool>> commands_of(const std::string& bytes) {
    std::vector<std::pair<int, bool>> out;
    std::istringstream in(bytes);
    std::vector<int> b;
    for (std::string h; in >> h;)
        b.push_back(std::stoi(h, nullptr, 16));
    for (std::size_t i = 0; i < b.size();) {
        out.push_back({static_cast<std::int8_t>(b[i + 1]), b[i] == 0xD0});
        i += b[i] == 0xD0 ? 4 : 3;
    }
    return out;
}

// The pitches that sound after the log's lines up to tick (inclusive).
std::set<int> sounding_after(const std::vector<Line>& log, long tick) {
    std::set<int> on;
    for (const Line& l : log) {
        if (l.tick > tick) break;
        for (auto [p, o] : commands_of(l.bytes))
            o ? (void)on.insert(p) : (void)on.erase(p);
    }
    return on;
}

// What brings the device from one set of sounding pitches to another: the note-offs,
// then the note-ons, each lowest first.
std::string bring(const std::set<int>& from, const std::set<int>& to) {
    fakes::Bytes b;
    for (int p : from)
        if (!to.count(p)) b.insert(b.end(), {0xD8, static_cast<std::uint8_t>(p), 0x14});
    for (int p : to)
        if (!from.count(p)) b.insert(b.end(), {0xD0, static_cast<std::uint8_t>(p), 0x14, 0});
    return fakes::log_hex(b);
}

std::string bytes_at(const std::vector<Line>& log, long tick) {
    for (const Line& l : log)
        if (l.tick == tick) return l.bytes;
    return "";
}

std::vector<Line> upto(const std::vector<Line>& log, long tick) {
    std::vector<Line> out;
    for (const Line& l : log)
        if (l.tick <= tick) out.push_back(l);
    return out;
}

// The lines after tick, their ticks moved by shift.
std::vector<Line> after(const std::vector<Line>& log, long tick, long shift) {
    std::vector<Line> out;
    for (const Line& l : log)
        if (l.tick > tick) out.push_back({l.tick + shift, -1, l.bytes});
    return out;
}

void expect_same_lines(const std::vector<Line>& got, const std::vector<Line>& want,
                       const std::string& what, bool ticks = true) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (ticks) {
            EXPECT_EQ(got[i].tick, want[i].tick) << what << ", line " << i;
        }
        EXPECT_EQ(got[i].bytes, want[i].bytes) << what << ", line " << i;
    }
}

class PlayerEndToEnd : public qvtest::ScratchTest {
  protected:
    fs::path log_path() { return dir / "device.log"; }
    std::vector<std::string> env(std::vector<std::string> more = {}) {
        more.push_back("QUORVELANDINE_CLOCK=fast");
        more.push_back("QUORVELANDINE_DEVICE_LOG=" + log_path().string());
        return more;
    }
    // The player given files, keys from a pipe; its device log in log.
    qvtest::Run play(const std::vector<std::string>& files, const std::string& keys,
                     std::vector<std::string> more = {}) {
        fs::remove(log_path());
        qvtest::Run r = qvtest::run_program(dir, keys, env(std::move(more)), files);
        log = qvtest::read_log(log_path());
        return r;
    }
    // The menu of the directory playing its piece of that letter to the end.
    std::vector<Line> menu_log(char letter) {
        fs::remove(log_path());
        qvtest::Run r = qvtest::run_program(dir, std::string(1, letter), env());
        EXPECT_EQ(r.status, 0) << r.err;
        return qvtest::read_log(log_path());
    }
    // The example with these voices' arrangements left empty: as it plays without them.
    fs::path without_voices(const std::string& name, const std::vector<int>& voices) {
        std::ifstream in(fakes::examples_dir() / (name + ".mtx"));
        std::string text, line, base = name + "-";
        bool skipping = false;
        while (std::getline(in, line)) {
            if (skipping && line.rfind("end", 0) == 0) skipping = false;
            if (!skipping) text += line + "\n";
            for (int v : voices)
                if (line.rfind("voice " + std::to_string(v), 0) == 0) skipping = true;
        }
        for (int v : voices)
            base += std::to_string(v);
        std::ofstream(dir / (base + ".mtx")) << text;
        auto r = qvtest::run_program(dir, "", {}, {base + ".mtx", "-o", base + ".MUS"},
                                     qvtest::program().parent_path() / "mus-asm");
        EXPECT_EQ(r.status, 0) << r.err;
        return base + ".MUS";
    }
    std::vector<Line> log;
};

// Played through with no key, one piece after another, the device takes what the menu
// gives it for each piece in turn, tick for tick (every example against its score: the
// menu's own test).
TEST_F(PlayerEndToEnd, PlayedThroughTheDeviceTakesWhatTheMenuGives) {
    // In the menu's order, so that its letters are a, b, c; the round's voices meet on one
    // pitch again and again.
    const std::vector<std::string> names = {"DUET.MUS", "ROUND.MUS", "SCALE.MUS"};
    for (const std::string& name : names)
        example(name);
    auto r = play(names, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string announced;
    for (std::size_t i = 0; i < names.size(); ++i)
        announced +=
            "Playing " + std::string(1, static_cast<char>('a' + i)) + ") " + names[i] + "\r\n";
    EXPECT_EQ(r.out, announced);
    const std::vector<Line> player = log;
    std::size_t at = 0;
    long offset = 0; // the ticks of the pieces before
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<Line> menu = menu_log(static_cast<char>('a' + i));
        ASSERT_FALSE(menu.empty()) << names[i];
        ASSERT_LE(at + menu.size(), player.size()) << names[i];
        std::vector<Line> piece(player.begin() + static_cast<std::ptrdiff_t>(at),
                                player.begin() + static_cast<std::ptrdiff_t>(at + menu.size()));
        for (Line& l : piece)
            l.tick -= offset;
        expect_same_lines(piece, menu, names[i]);
        at += menu.size();
        // The switch-off score's end mark takes the tick after its group.
        offset = player[at - 1].tick + 1;
    }
    EXPECT_EQ(at, player.size());

    // And so the WAV file of a piece is the menu's.
    auto menu =
        qvtest::run_program(dir, "a", {"QUORVELANDINE_CLOCK=fast", "QUORVELANDINE_AUDIO=menu.wav"});
    r = qvtest::run_program(dir, "", {"QUORVELANDINE_CLOCK=fast", "QUORVELANDINE_AUDIO=files.wav"},
                            {names[0]});
    ASSERT_EQ(menu.status + r.status, 0) << menu.err << r.err;
    EXPECT_EQ(fakes::read_file(dir / "files.wav"), fakes::read_file(dir / "menu.wav"));
}

// A pause switches off what sounds, the device takes nothing until play resumes, and
// then what sounds there sounds again; the rest is the menu's, spaced as it was.
TEST_F(PlayerEndToEnd, PauseSilencesTheDeviceUntilResumed) {
    example("GREENSL.MUS");
    const std::vector<Line> menu = menu_log('a');
    const long k = 100; // one tick a key before the pause
    auto r = play({"GREENSL.MUS"}, std::string(k, 'x') + "  ");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Line> before, rest;
    for (const Line& l : log)
        (l.tick <= k ? before : rest).push_back(l);
    expect_same_lines(before, upto(menu, k), "before the pause");
    const std::set<int> held = sounding_after(menu, k);
    ASSERT_FALSE(held.empty());
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[0].tick, k + 1);
    EXPECT_EQ(rest[0].bytes, bring(held, {}));
    EXPECT_EQ(rest[1].bytes, bring({}, held) + bytes_at(menu, k + 1));
    const long shift = rest[1].tick - (k + 1);
    EXPECT_GT(shift, 0);
    std::vector<Line> resumed(rest.begin() + 2, rest.end());
    expect_same_lines(resumed, after(menu, k + 1, shift), "after resuming");
}

// A seek lands as playing from the start would have: what sounds there is brought about,
// then the piece goes on from there.
TEST_F(PlayerEndToEnd, SeekLandsWhereThePieceWouldBe) {
    example("GREENSL.MUS");
    const std::vector<Line> menu = menu_log('a');
    const long k = 100, jump = 364; // 5 s of ticks
    struct Case {
        std::string keys;
        long to; // the tick of the piece the seek lands on
    } cases[] = {
        {std::string(k, 'x') + RIGHT, k + jump},
        {std::string(k + jump + 50, 'x') + std::string("\0K", 2), k + 50}, // Left
        {std::string(k, 'x') + std::string("\0G", 2), 0},                  // Home
    };
    for (const auto& c : cases) {
        const long played = static_cast<long>(c.keys.size()) - 2; // ticks before the seek
        auto r = play({"GREENSL.MUS"}, c.keys);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Line> before, rest;
        for (const Line& l : log)
            (l.tick <= played ? before : rest).push_back(l);
        ASSERT_FALSE(rest.empty()) << c.to;
        EXPECT_EQ(rest[0].tick, played + 1) << c.to;
        EXPECT_EQ(rest[0].bytes, bring(sounding_after(menu, played), sounding_after(menu, c.to)) +
                                     bytes_at(menu, c.to + 1))
            << c.to;
        expect_same_lines(before, upto(menu, played), "before the seek");
        std::vector<Line> went_on(rest.begin() + 1, rest.end());
        expect_same_lines(went_on, after(menu, c.to + 1, played - c.to), "after the seek");
    }
}

// A voice turned off (or another one soloed) from the start leaves what the piece plays
// without that voice: the device takes the groups of the piece with that voice's
// arrangement left empty, on the whole piece's ticks. Two voices that share a pitch keep
// it each for its own notes.
TEST_F(PlayerEndToEnd, VoicesOffPlayThePieceWithoutThem) {
    example("ROUND.MUS"); // a round: its voices meet on one pitch again and again
    struct Case {
        std::string keys;
        std::vector<int> silent;
    } cases[] = {{"0", {0}}, {"1", {1}}, {"2", {2}}, {"3", {3}}, {"s2", {0, 1, 3}}};
    for (const auto& c : cases) {
        auto r = play({without_voices("ROUND", c.silent)}, "");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Line> want = log;
        r = play({"ROUND.MUS"}, c.keys);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_same_lines(log, want, c.keys, false);
    }
}

// n and p go along the queue, each piece switched off as the menu's key stop does; q and
// ESC end the run; a pause ends a piece with nothing more sent; h shows the keys.
TEST_F(PlayerEndToEnd, KeysGoAlongTheQueueAndEndTheRun) {
    example("SCALE.MUS");
    example("DUET.MUS");
    const std::string a = "Playing a) SCALE.MUS\r\n", b = "Playing b) DUET.MUS\r\n";
    struct Case {
        std::string keys, out;
        int switch_offs;
        std::string last; // the last line of the log
    } cases[] = {
        {"np", a + b + a + b, 4, SWITCH_OFF},
        {"p", a + a + b, 3, SWITCH_OFF},
        {"xq", a, 1, SWITCH_OFF},
        {"x\x1b", a, 1, SWITCH_OFF},
        {"x q", a, 0, " D8 00 14"}, // paused: switched off already
        {"x ", a, 0, " D8 00 14"},  // the keys run out while paused: as ESC
        {"hq",
         a + "Keys: space pause/resume, Left/Right -/+5 s, Down/Up -/+30 s, Home start, "
             "0-3 voice on/off, s then 0-3 that voice alone, +/- tempo 10 %, r repeat, "
             "n/p next/previous, h/? these keys, q/ESC quit\r\n",
         1, SWITCH_OFF},
    };
    for (const auto& c : cases) {
        auto r = play({"SCALE.MUS", "DUET.MUS"}, c.keys);
        EXPECT_EQ(r.status, 0) << c.keys << r.err;
        EXPECT_EQ(r.out, c.out) << c.keys;
        int offs = 0;
        for (const Line& l : log)
            offs += l.bytes == SWITCH_OFF;
        EXPECT_EQ(offs, c.switch_offs) << c.keys;
        ASSERT_FALSE(log.empty()) << c.keys;
        EXPECT_EQ(log.back().bytes, c.last) << c.keys;
    }
}

// A piece that cannot be played says why and the others play; the run then ends with
// status 1. With no port there is nothing to play on: said once.
TEST_F(PlayerEndToEnd, PiecesThatCannotBePlayedAreToldAndPassedOver) {
    example("SCALE.MUS");
    std::ofstream(dir / "BAD.MUS", std::ios::binary) << std::string("\x07\x01", 2);
    fs::create_directory(dir / "SUB.MUS");
    example("SCALE.mtx");
    auto r = play({"BAD.MUS", "SCALE.mtx", "SCALE.MUS"}, "");
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::vector<std::string> said;
    for (std::string l; std::getline(lines, l);)
        said.push_back(l);
    ASSERT_EQ(said.size(), 5u) << r.out;
    EXPECT_EQ(said[0], "Playing a) BAD.MUS\r");
    EXPECT_EQ(said[1].find("Playing"), std::string::npos) << said[1]; // the loader's verdict
    EXPECT_EQ(said[2], "Playing b) SCALE.mtx\r");
    EXPECT_EQ(said[3], "\"SCALE.mtx\" is in the music text form; make a music file of it with "
                       "mus-asm first\r");
    EXPECT_EQ(said[4], "Playing c) SCALE.MUS\r");
    EXPECT_EQ(log.back().bytes, SWITCH_OFF);

    r = play({"SCALE.MUS"}, "", {"QUORVELANDINE_PORT=sim:dead"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Playing a) SCALE.MUS\r\nHandshake error 1\r\n");

    r = play({"SCALE.MUS", "SCALE.MUS"}, "", {"QUORVELANDINE_PORT=none"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Playing a) SCALE.MUS\r\nOoops! -- no printer port on this system.\r\n");
    EXPECT_TRUE(log.empty());

    r = play({"SCALE.MUS", "SUB.MUS"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\"SUB.MUS\" is a directory"), std::string::npos) << r.err;
}

// On a terminal: the status line, its pause, the help line; after a stop the status line
// comes back, and a quit or a break gives the terminal back as it was.
TEST_F(PlayerEndToEnd, OnATerminalTheStatusLineFollowsThePiece) {
    example("GREENSL.MUS");
    for (int end : {0, SIGINT}) {
        qvtest::Spawned t(dir, qvtest::Spawned::Options()
                                   .with({"LANG=C", "TERM=xterm"})
                                   .on_terminal()
                                   .command_line({"GREENSL.MUS"}));
        ASSERT_TRUE(t.started());
        const termios shell = t.initial_mode();
        const std::string line = "a) GREENSL.MUS  0:0";
        ASSERT_TRUE(t.wait_for_output("Playing a) GREENSL.MUS\r\n\r" + line)) << t.output();
        ASSERT_TRUE(t.wait_for_output(" / 1:31  voices 0123  tempo 100%  repeat off\x1b[K"));
        EXPECT_EQ(t.mode().c_lflag & (ICANON | ECHO), 0u);
        t.keys("1+r ");
        ASSERT_TRUE(t.wait_for_output("voices 0-23  tempo 110%  repeat on  paused\x1b[K"))
            << t.output();
        t.keys("?");
        ASSERT_TRUE(t.wait_for_output("\r\x1b[KKeys: space pause/resume")) << t.output();
        ASSERT_TRUE(t.wait_for_output("q/ESC quit\r\n\r" + line)) << t.output();
        t.signal(SIGTSTP);
        ASSERT_TRUE(t.wait_stopped());
        const int shown = t.count("paused\x1b[K");
        t.signal(SIGCONT);
        ASSERT_TRUE(t.wait_for_output("paused\x1b[K", 10, shown + 1)) << t.output();
        if (end == 0)
            t.keys("q");
        else
            t.signal(end);
        auto r = t.finish(10);
        EXPECT_EQ(r.status, end == 0 ? 0 : 128 + end);
        EXPECT_EQ(t.mode().c_lflag, shell.c_lflag) << end;
        EXPECT_EQ(t.mode().c_oflag, shell.c_oflag) << end;
        // The status line is taken away before the shell comes back.
        const std::string out = t.output();
        EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K") << end;
    }
}

} // namespace
