// The shared library against the program: its samples are those of `quorvelandine
// --render` for every example on every device mode, it refuses what the render refuses with
// the same message, and its listings are what the menu shows with debugging on.
#include "lib/include/quorvelandine.h"

#include "testing/sound.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::int16_t> render_all(qv_piece* p) {
    std::vector<std::int16_t> out(qv_length_frames(p));
    std::size_t n = qv_render(p, out.data(), out.size());
    out.resize(n);
    std::int16_t more;
    EXPECT_EQ(qv_render(p, &more, 1), 0u); // ended where its length said
    return out;
}

std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class LibraryAgainstRender : public qvtest::ScratchTest {};

TEST_F(LibraryAgainstRender, SamplesOfEveryExampleOnEveryDeviceMode) {
    const struct {
        const char* port;
        int device;
        std::uint32_t late;
    } modes[] = {
        {"sim", QV_DEVICE_NORMAL, 0},          {"sim:late=1", QV_DEVICE_LATE, 1},
        {"sim:late=999", QV_DEVICE_LATE, 999}, {"sim:late=1000", QV_DEVICE_LATE, 1000},
        {"sim:dead", QV_DEVICE_DEAD, 0},       {"sim:stuck", QV_DEVICE_STUCK, 0},
    };
    for (const auto& [name, bytes] : fakes::example_pieces()) {
        fs::path piece = example(name + ".MUS");
        for (const auto& m : modes) {
            const fs::path wav = dir / (name + ".wav");
            qvtest::Run r =
                qvtest::run_program(dir, "", {std::string("QUORVELANDINE_PORT=") + m.port},
                                    {"--render", piece.string(), "-o", wav.string()});
            char message[256];
            qv_piece* p = qv_open_device(bytes.data(), bytes.size(), m.device, m.late, message,
                                         sizeof message);
            if (r.status != 0) {
                // The render's messages end with the library's.
                EXPECT_EQ(p, nullptr) << name << " " << m.port;
                EXPECT_TRUE(r.err.ends_with(std::string(message) + "\n"))
                    << name << " " << m.port << ": " << message << " / " << r.err;
                EXPECT_FALSE(fs::exists(wav));
            } else {
                ASSERT_NE(p, nullptr) << name << " " << m.port << ": " << message;
                fakes::WavData w = fakes::read_wav(wav.string());
                ASSERT_TRUE(w.ok) << name;
                EXPECT_EQ(render_all(p), w.samples) << name << " " << m.port;
            }
            qv_close(p);
            fs::remove(wav);
        }
    }
}

TEST_F(LibraryAgainstRender, ListingsAreWhatTheMenuShowsWithDebuggingOn) {
    example("DUET.MUS"); // the only piece: the menu's a)
    // Debugging on, the piece, space for its raw bytes and for its score table, a key to
    // go on after it; the end of input is ESC.
    qvtest::Run r = qvtest::run_program(dir, "*a   ");
    ASSERT_EQ(r.status, 0) << r.err;
    const fakes::Bytes bytes = fakes::read_bytes(dir / "DUET.MUS");
    qv_piece* p = qv_open(bytes.data(), bytes.size(), nullptr, 0);
    ASSERT_NE(p, nullptr);
    auto listing = [&](int which) {
        std::string text(qv_listing(p, which, nullptr, 0), '\0');
        qv_listing(p, which, text.data(), text.size() + 1);
        return text;
    };
    const std::string score = listing(QV_LISTING_SCORE);
    EXPECT_NE(r.out.find(crlf(score)), std::string::npos) << score;
    // Keys from a pipe are waiting at once, so the menu's raw dump stops before its first
    // byte, where the library's shows them all: the build listing is found around it.
    const std::string build = listing(QV_LISTING_BUILD);
    const std::string dump = "Type any key to stop this\n";
    const std::size_t head = build.find(dump) + dump.size();
    std::size_t tail = head;
    while (tail < build.size() && build[tail] == '[')
        tail = build.find('\n', tail) + 1;
    ASSERT_LT(tail, build.size()) << build;
    EXPECT_NE(r.out.find(crlf(build.substr(0, head)) + "\r\n" + crlf(build.substr(tail))),
              std::string::npos)
        << build;
    qv_close(p);
}

// The resident set in bytes, from the kernel's count of this process's pages.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A long-running host that plays pieces at rate after rate keeps no more than the rates
// it uses: 300 rates, each a piece opened, played a while and closed, grow the resident
// set by a few MB at most (a rate's tables for a busy piece are some 300 KB).
TEST(LibraryMemory, RatesUsedOneAfterAnotherAreNotAllKept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory for a while";
#endif
    const fakes::Bytes bytes = fakes::example_pieces().at("GREENSL");
    auto play_at = [&](int rate) {
        qv_piece* p = qv_open(bytes.data(), bytes.size(), nullptr, 0);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(qv_set_rate(p, rate), 0);
        std::vector<std::int16_t> some(static_cast<std::size_t>(rate) * 3); // three seconds
        EXPECT_EQ(qv_render(p, some.data(), some.size()), some.size());
        qv_close(p);
    };
    for (int rate : {QV_RATE_DEFAULT, 96000, QV_RATE_MAX, 48000})
        play_at(rate); // what any host has once it plays
    const std::size_t before = resident_bytes();
    for (int i = 0; i < 300; ++i)
        play_at(QV_RATE_MIN + 1 + i * ((QV_RATE_MAX - QV_RATE_MIN) / 300));
    const std::size_t after = resident_bytes();
    const std::size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown, std::size_t{6} << 20) << grown / 1024 << " KiB more after 300 rates";
}

} // namespace

namespace {

// What the render writes with its transport options is the library's with the same
// settings: the voices, repeats, tempo, fade and rate; one file a voice with --stems; a
// stretch of it with --start and --end.
TEST_F(LibraryAgainstRender, TheRendersTransportIsTheLibrarys) {
    const fs::path piece = example("FANFARE.MUS");
    const auto bytes = fakes::read_bytes(piece);
    const int rate = 22050;
    auto library = [&](unsigned voices) {
        qv_piece* p = qv_open(bytes.data(), bytes.size(), nullptr, 0);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(qv_set_rate(p, rate), 0);
        EXPECT_EQ(qv_set_voices(p, voices), 0);
        EXPECT_EQ(qv_set_repeat(p, 1), 0);
        EXPECT_EQ(qv_set_tempo(p, 1.5), 0);
        EXPECT_EQ(qv_set_fade(p, 2), 0);
        std::vector<std::int16_t> s = render_all(p);
        qv_close(p);
        return s;
    };
    const std::vector<std::string> common = {"--render", piece.string(), "--repeat",
                                             "1",        "--tempo=1.5",  "--fade",
                                             "2",        "--rate",       "22050"};
    auto render = [&](std::vector<std::string> extra, const std::string& out) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", (dir / out).string()});
        qvtest::Run r = qvtest::run_program(dir, "", {}, args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };
    render({"--voices", "0,2"}, "two.wav");
    const std::vector<std::int16_t> two = library(0x5);
    fakes::WavData w = fakes::read_wav((dir / "two.wav").string());
    EXPECT_EQ(w.info.samplerate, rate);
    EXPECT_EQ(w.samples, two);

    qvtest::Run r = render({"--stems"}, "all.wav");
    for (int v = 0; v < 4; ++v) {
        const std::string name = "all.voice" + std::to_string(v) + ".wav";
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(fakes::read_wav((dir / name).string()).samples, library(1u << v)) << v;
    }
    EXPECT_FALSE(fs::exists(dir / "all.wav"));

    render({"--voices", "0,2", "--start", "0:01.5", "--end", "4"}, "part.wav");
    const auto from = static_cast<std::ptrdiff_t>(1.5 * rate);
    EXPECT_EQ(fakes::read_wav((dir / "part.wav").string()).samples,
              std::vector<std::int16_t>(two.begin() + from, two.begin() + 4 * rate));
}

// The format follows the name: FLAC holds the WAV file's samples exactly, Vorbis and
// Opus (at 48,000 Hz) the piece's length; any other ending is refused before anything
// is written, as is a rate Opus does not take.
TEST_F(LibraryAgainstRender, TheFormatFollowsTheName) {
    const fs::path piece = example("DUET.MUS");
    auto render = [&](const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--render", piece.string(), "-o", (dir / out).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return qvtest::run_program(dir, "", {}, args);
    };
    ASSERT_EQ(render("d.wav").status, 0);
    ASSERT_EQ(render("d.FLAC").status, 0);
    const fakes::WavData wav = fakes::read_wav((dir / "d.wav").string());
    const fakes::WavData flac = fakes::read_wav((dir / "d.FLAC").string());
    EXPECT_EQ(flac.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(flac.samples, wav.samples);
    for (const auto& [name, rate, type] :
         {std::tuple{"d.ogg", 44100, SF_FORMAT_VORBIS}, {"d.opus", 48000, SF_FORMAT_OPUS}}) {
        ASSERT_EQ(render(name).status, 0) << name;
        const fakes::WavData w = fakes::read_wav((dir / name).string());
        EXPECT_EQ(w.info.format & SF_FORMAT_SUBMASK, type) << name;
        EXPECT_EQ(w.info.samplerate, rate) << name;
        EXPECT_NEAR(static_cast<double>(w.samples.size()) / rate,
                    static_cast<double>(wav.samples.size()) / 44100, 0.03)
            << name;
    }
    const struct {
        std::string out;
        std::vector<std::string> extra;
        const char* told;
    } refused[] = {
        {"d.mp3", {}, "the name's ending gives the format, one of .wav, .flac, .ogg or .opus"},
        {"d.opus", {"--rate", "44100"}, "Opus takes 8,000, 12,000, 16,000, 24,000 or 48,000 Hz"},
        {"d2.wav", {"--voices", "0,4"}, "--voices takes voices 0 to 3"},
        {"d2.wav", {"--tempo", "5"}, "--tempo takes a factor of 0.25 to 4"},
        {"d2.wav", {"--repeat", "-1"}, "--repeat takes a count of 0 to 999"},
        {"d2.wav", {"--rate", "7999"}, "--rate takes 8000 to 192000 Hz"},
        {"d2.wav", {"--start", "1:75"}, "--start takes a time"},
        {"d2.wav", {"--start", "5", "--end", "0:04"}, "--end must come after --start"},
        {"d2.wav", {"--fade", "x"}, "--fade takes seconds"},
    };
    fs::remove(dir / "d.opus");
    for (const auto& c : refused) {
        qvtest::Run r = render(c.out, c.extra);
        EXPECT_EQ(r.status, 2) << c.out;
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / c.out)) << c.out;
    }
}

} // namespace
