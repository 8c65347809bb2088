// The C API: refusals and their messages, warnings and listings, notes against the
// device's commands, rendering in any pieces, seeking, and pieces on several threads.
#include "lib/include/quorvelandine.h"

#include "builder/music_format.h"
#include "testing/helpers.h"
#include "testing/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace core;

namespace {

using fakes::Bytes;
using fakes::cat;

// Frees the piece on every way out of a test, a failed ASSERT's early return included; unique_ptr
// doesn't call it for a null pointer, so a refused piece needs no case of its own.
struct Closer {
    void operator()(qv_piece* p) const { qv_close(p); }
};
using Piece = std::unique_ptr<qv_piece, Closer>;

Piece open(const Bytes& b, std::string* message = nullptr, int device = QV_DEVICE_NORMAL,
           std::uint32_t late = 0, int* error = nullptr) {
    char m[256];
    std::memset(m, 'x', sizeof m);
    qv_piece* p = error ? qv_open_status(b.data(), b.size(), device, late, error, m, sizeof m)
                        : qv_open_device(b.data(), b.size(), device, late, m, sizeof m);
    if (message) *message = m;
    return Piece(p);
}

// Renders from wherever the piece stands now, not from its start, until qv_render gives 0; the
// seek test relies on that. The chunk must be at least 1, or the loop ends at once with nothing.
// The piece is left at its end.
std::vector<std::int16_t> render_all(qv_piece* p, std::size_t chunk = 4096) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> buf(chunk);
    while (std::size_t n = qv_render(p, buf.data(), chunk))
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Runs a text function twice: with no buffer to learn the length, then with room for that length
// and the NUL. The NUL lands on the string's own terminator, so the size stays the text's length.
template <class F> std::string text(F get) {
    std::string s(get(nullptr, 0), '\0');
    get(s.data(), s.size() + 1);
    return s;
}

// Voice 0 plays phrase 0 (C4, E4, G4, a quarter each) after the given commands; the other
// voices are empty.
Bytes piece_with(const Bytes& voice0_commands) {
    // The extra commands stand before PLAY_PHRASE in voice 0's record, so that they act on the
    // phrase, as TRANSPOSE must. The note bytes 28, 36 and 44 are evenly spaced while their
    // pitches lie 4 and then 3 semitones apart, so a byte can't be read as a count of semitones.
    return cat(
        {{0xAA, 0x00, 28, 0x06, 36, 0x06, 44, 0x06, 0xFF, 0xAA, 0x14},
         voice0_commands,
         {PLAY_PHRASE, 0, 0xFF, 0xAA, 0x16, 0xFF, 0xAA, 0x18, 0xFF, 0xAA, 0x1A, 0xFF, 0xFF}});
}

TEST(Library, RefusalsGiveThePlayersMessageTheirErrorAndNoPiece) {
    const Bytes too_large(MUSIC_BUF_SIZE, 0xFF);
    const struct {
        Bytes bytes;
        int device;
        std::uint32_t late;
        int error;
        std::string message;
    } cases[] = {
        {{0xAA, 0x80, 0, 0, 0, 0, 0, 0xFF},
         QV_DEVICE_NORMAL,
         0,
         QV_ERROR_REFUSED,
         "Misc. record has wrong length."},
        {too_large, QV_DEVICE_NORMAL, 0, QV_ERROR_REFUSED, TOO_LARGE_MESSAGE},
        {piece_with({}), QV_DEVICE_DEAD, 0, QV_ERROR_DEVICE, "Handshake error 1"},
        {piece_with({}), QV_DEVICE_STUCK, 0, QV_ERROR_DEVICE, "Handshake error 2"},
        {piece_with({}), QV_DEVICE_LATE, 1000, QV_ERROR_DEVICE, "Handshake error 1"},
        {piece_with({VOLUME, 9}), QV_DEVICE_DEAD, 0, QV_ERROR_DEVICE,
         "Unimplemented feature: volume\nHandshake error 1"},
        {piece_with({}), 4, 0, QV_ERROR_ARGUMENT,
         "The device must be one of QV_DEVICE_NORMAL, QV_DEVICE_DEAD, QV_DEVICE_STUCK and "
         "QV_DEVICE_LATE."},
        {piece_with({}), QV_DEVICE_LATE, 0, QV_ERROR_ARGUMENT,
         "A late device shows ready on a read from 1 to 100000."},
        {piece_with({}), QV_DEVICE_LATE, 100001, QV_ERROR_ARGUMENT,
         "A late device shows ready on a read from 1 to 100000."},
    };
    for (const auto& c : cases) {
        std::string m, plain;
        int error = -1;
        EXPECT_EQ(open(c.bytes, &m, c.device, c.late, &error), nullptr) << c.message;
        EXPECT_EQ(m, c.message);
        EXPECT_EQ(error, c.error) << c.message;
        // qv_open_device says the same, without the code.
        EXPECT_EQ(open(c.bytes, &plain, c.device, c.late), nullptr);
        EXPECT_EQ(plain, c.message);
    }
    int error = -1;
    EXPECT_EQ(qv_open_status(nullptr, 5, QV_DEVICE_NORMAL, 0, &error, nullptr, 0), nullptr);
    EXPECT_EQ(error, QV_ERROR_ARGUMENT);
    Piece p = open(piece_with({}), nullptr, QV_DEVICE_LATE, 3, &error);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(error, QV_OK);
    EXPECT_NE(Piece(qv_open_status(piece_with({}).data(), piece_with({}).size(), QV_DEVICE_NORMAL,
                                   0, nullptr, nullptr, 0)),
              nullptr);
}

TEST(Library, AFailedCallIsKeptAsThePiecesLastError) {
    Piece p = open(piece_with({}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qv_last_error(p.get()), QV_OK);
    EXPECT_EQ(qv_render(p.get(), nullptr, 0), 0u);
    EXPECT_EQ(qv_last_error(p.get()), QV_OK); // nothing asked for, nothing failed
    render_all(p.get());
    std::int16_t s[8];
    EXPECT_EQ(qv_render(p.get(), s, 8), 0u);
    EXPECT_EQ(qv_last_error(p.get()), QV_OK); // the end is not an error

    EXPECT_EQ(qv_render(p.get(), nullptr, 8), 0u);
    EXPECT_EQ(qv_last_error(p.get()), QV_ERROR_ARGUMENT);
    Piece q = open(piece_with({}));
    EXPECT_EQ(qv_set_rate(q.get(), QV_RATE_MIN - 1), -1);
    EXPECT_EQ(qv_last_error(q.get()), QV_ERROR_ARGUMENT);
    EXPECT_EQ(qv_set_rate(q.get(), QV_RATE_MIN), 0);
    EXPECT_EQ(qv_last_error(q.get()), QV_ERROR_ARGUMENT); // kept until the next failure
    Piece r = open(piece_with({}));
    EXPECT_EQ(qv_listing(r.get(), 7, nullptr, 0), 0u);
    EXPECT_EQ(qv_last_error(r.get()), QV_ERROR_ARGUMENT);
    EXPECT_EQ(qv_last_error(nullptr), QV_OK);
}

TEST(Library, EveryErrorHasItsText) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {QV_OK, "no error"},
        {QV_ERROR_REFUSED, "the player refused the file"},
        {QV_ERROR_DEVICE, "the device failed the handshake"},
        {QV_ERROR_ARGUMENT, "an argument out of range"},
        {QV_ERROR_MEMORY, "out of memory"},
        {5, "unknown error"},
        {-1, "unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(qv_error_string(c.error), c.text) << c.error;
}

TEST(Library, AMessageIsCutToTheRoomGivenAndAlwaysEnded) {
    const Bytes bad = {0xAA, 0x80, 0, 0, 0, 0, 0, 0xFF};
    // Six bytes hold five characters and the NUL, just enough for "Misc."; the old text is there
    // to show whether a call wrote anything.
    char m[6] = "abcde";
    EXPECT_EQ(qv_open(bad.data(), bad.size(), m, 0), nullptr);
    EXPECT_STREQ(m, "abcde"); // no room: nothing written
    EXPECT_EQ(qv_open(bad.data(), bad.size(), m, sizeof m), nullptr);
    EXPECT_STREQ(m, "Misc.");
    EXPECT_EQ(qv_open(bad.data(), bad.size(), nullptr, 0), nullptr);
    // Null bytes with a size that isn't 0 are refused as well, not read.
    EXPECT_EQ(qv_open(nullptr, 5, m, sizeof m), nullptr);
}

TEST(Library, WarningsOfAnAcceptedPiece) {
    // Each command takes the byte after it as its argument: VOLUME with 9, then the unknown 7 with
    // 0. That gives two lines and none for the arguments, and the piece is still accepted.
    Piece p = open(piece_with({VOLUME, 9, 7, 0}));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text([&](char* t, std::size_t n) { return qv_warnings(p.get(), t, n); }),
              "Unimplemented feature: volume\nError: wierd command byte: 7\n");
    Piece quiet = open(piece_with({}));
    EXPECT_EQ(text([&](char* t, std::size_t n) { return qv_warnings(quiet.get(), t, n); }), "");
}

TEST(Library, ANullPieceIsHarmless) {
    std::int16_t s[4];
    // Holds text beforehand, so that finding it empty later proves the listing call wrote its NUL
    // even for a null piece.
    char t[4] = "abc";
    EXPECT_EQ(qv_render(nullptr, s, 4), 0u);
    EXPECT_EQ(qv_length_frames(nullptr), 0u);
    EXPECT_EQ(qv_seek(nullptr, 3), -1);
    EXPECT_EQ(qv_set_rate(nullptr, 44100), -1);
    EXPECT_EQ(qv_notes(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(qv_listing(nullptr, QV_LISTING_BUILD, t, sizeof t), 0u);
    EXPECT_STREQ(t, "");
    qv_close(nullptr);
}

TEST(Library, ThreeNotesOfOneVoiceAtTheirTicks) {
    Piece p = open(piece_with({TRANSPOSE, 2}));
    ASSERT_NE(p, nullptr);
    qv_note n[4];
    ASSERT_EQ(qv_notes(p.get(), n, 4), 3u);
    // A quarter (code 6) is 16 ticks, the last 4 silent, and every group of the table
    // costs a tick of its own: on at 0, off at 12 + 1, the next on at 16 + 2.
    const int pitch[] = {2, 6, 9};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(n[i].voice, 0);
        EXPECT_EQ(n[i].pitch, pitch[i]);
        EXPECT_EQ(n[i].tick, 18u * static_cast<unsigned>(i));
        EXPECT_EQ(n[i].length, 13u);
    }
    EXPECT_EQ(qv_length_ticks(p.get()), 51u);
    EXPECT_EQ(qv_version_number(), QV_VERSION_NUMBER);
    EXPECT_STREQ(qv_version(), "1.2.0");
}

// The menu's words for a front end that draws the menu, and nothing for any other.
TEST(Library, MenuTextIsThePlayersOwn) {
    EXPECT_STREQ(qv_menu_text(QV_MENU_TITLE), "Quorvelandine v1.1");
    EXPECT_STREQ(qv_menu_text(QV_MENU_REFUSED_KEY), "Don't type that!");
    EXPECT_STREQ(qv_menu_text(QV_MENU_TESTING_ON), "Testing on");
    EXPECT_STREQ(qv_menu_text(QV_MENU_TESTING_OFF), "Testing off");
    EXPECT_EQ(qv_menu_text(-1), nullptr);
    EXPECT_EQ(qv_menu_text(QV_MENU_TESTING_OFF + 1), nullptr);
}

// Every note stands where the device took its note-on and its note-off (or the
// switch-off at the end), for every example.
TEST(Library, NotesAreTheDevicesCommandsWithTheirVoices) {
    for (const auto& [name, bytes] : fakes::example_pieces()) {
        Piece p = open(bytes);
        ASSERT_NE(p, nullptr) << name;
        std::vector<qv_note> notes(qv_notes(p.get(), nullptr, 0));
        qv_notes(p.get(), notes.data(), notes.size());
        std::vector<qv_command> cmds(qv_commands(p.get(), nullptr, 0));
        qv_commands(p.get(), cmds.data(), cmds.size());
        // The switch-off alone sends a note-off for each pitch from -64 to 63, which is 128
        // commands. The check also makes sure there is a last command to read below.
        ASSERT_GE(cmds.size(), 128u) << name;
        const std::uint32_t switch_off = cmds.back().tick;
        std::size_t ons = 0;
        for (const auto& c : cmds)
            ons += c.on;
        // The search below finds a matching command but doesn't use it up, so two notes could
        // match the same one; equal counts catch a note missing or added.
        EXPECT_EQ(notes.size(), ons) << name;
        auto took = [&](std::uint32_t tick, int pitch, int on) {
            for (const auto& c : cmds)
                if (c.tick == tick && c.pitch == pitch && c.on == on) return true;
            return false;
        };
        for (const auto& n : notes) {
            EXPECT_LT(n.voice, 4) << name;
            EXPECT_TRUE(took(n.tick, n.pitch, 1)) << name << " " << n.tick;
            const std::uint32_t end = n.tick + n.length;
            EXPECT_TRUE(took(end, n.pitch, 0) || end == switch_off) << name << " " << n.tick;
        }
        EXPECT_LE(qv_length_ticks(p.get()), switch_off) << name;
    }
}

// Where a tone is handed from one pitch to another at a legato join, the render holds
// nothing above the tone tables' ceiling but what other ticks with commands hold: the
// change crosses from one table to the other. (Switched at one sample, the examples'
// changes put up to 29 steps there, where these stay below 1.)
TEST(Library, APitchChangeAtAJoinPutsNothingAboveTheTonesCeiling) {
    std::size_t changes = 0;
    for (const auto& [name, bytes] : fakes::example_pieces()) {
        Piece p = open(bytes);
        ASSERT_NE(p, nullptr) << name;
        std::vector<qv_command> cmds(qv_commands(p.get(), nullptr, 0));
        qv_commands(p.get(), cmds.data(), cmds.size());
        std::vector<device::ToneCommand> commands; // the device's ticks count from 1
        for (const auto& c : cmds)
            commands.push_back(
                {c.tick + 1, static_cast<std::int8_t>(c.pitch), static_cast<std::uint8_t>(c.on)});
        const fakes::TickEdges e =
            fakes::tick_edges(commands, render_all(p.get()), QV_RATE_DEFAULT, false);
        for (double v : e.changes)
            EXPECT_LT(v, 1.0) << name;
        for (double v : e.others)
            EXPECT_LT(v, 1.0) << name;
        changes += e.changes.size();
    }
    EXPECT_GE(changes, 100u);
}

TEST(Library, SamplesDoNotDependOnHowTheyAreAskedFor) {
    const Bytes piece = fakes::example_pieces().at("DUET");
    Piece whole = open(piece);
    const std::vector<std::int16_t> all = render_all(whole.get());
    EXPECT_EQ(all.size(), qv_length_frames(whole.get()));
    // From one frame a call up to a large buffer, so that state carried between calls is tried at
    // many different boundaries.
    for (std::size_t chunk : {1, 7, 256, 100000}) {
        Piece p = open(piece);
        EXPECT_EQ(render_all(p.get(), chunk), all) << chunk;
    }
    // A rate out of range changes nothing.
    EXPECT_EQ(qv_set_rate(whole.get(), QV_RATE_MIN - 1), -1);
    EXPECT_EQ(qv_set_rate(whole.get(), QV_RATE_MAX + 1), -1);
    EXPECT_EQ(qv_rate(whole.get()), QV_RATE_DEFAULT);
}

// At any rate the piece lasts as long, to its switch-off and a release of 5 ms, and a new
// rate starts it again from the beginning.
TEST(Library, EveryRateGivesThePieceItsLength) {
    Piece p = open(fakes::example_pieces().at("SCALE"));
    std::vector<qv_command> cmds(qv_commands(p.get(), nullptr, 0));
    qv_commands(p.get(), cmds.data(), cmds.size());
    // Ticks to seconds: 73 ticks, for example, give 73 * 16384 / 1193182, about 1.002 s.
    const double end_s = cmds.back().tick * QV_TICK_CLOCK_COUNTS / double(QV_TICK_CLOCK_HZ);
    std::int16_t some[100];
    for (int rate : {QV_RATE_MIN, 22050, 48000, 96000, QV_RATE_MAX}) {
        // Moves off the start first; otherwise the check for position 0 after the rate change
        // would prove nothing.
        qv_render(p.get(), some, 100);
        ASSERT_EQ(qv_set_rate(p.get(), rate), 0);
        EXPECT_EQ(qv_rate(p.get()), rate);
        EXPECT_EQ(qv_position_frames(p.get()), 0u);
        const double frames = static_cast<double>(qv_length_frames(p.get()));
        // The 6 ms cover the 5 ms release and leave 1 ms for rounding to whole frames, which are
        // 0.125 ms long at the lowest rate.
        EXPECT_NEAR(frames / rate, end_s, 0.006) << rate;
        // The check above would also let the piece end 6 ms early; this one allows at most a
        // single frame before the switch-off.
        EXPECT_GE(frames / rate, end_s - 1.0 / rate) << rate;
        EXPECT_EQ(render_all(p.get(), 1000).size(), qv_length_frames(p.get())) << rate;
    }
}

TEST(Library, SeekingGivesWhatRenderingFromTheStartGives) {
    const Bytes piece = fakes::example_pieces().at("FANFARE");
    Piece p = open(piece);
    for (int rate : {QV_RATE_DEFAULT, QV_RATE_MIN, 48000}) {
        SCOPED_TRACE(rate);
        // Setting the rate also rewinds, so the full render below starts at frame 0 although the
        // previous round left the piece elsewhere.
        ASSERT_EQ(qv_set_rate(p.get(), rate), 0);
        const std::vector<std::int16_t> all = render_all(p.get());
        const std::uint32_t length = qv_length_ticks(p.get());
        // The last two lie past the end, and the largest value would show an overflow in turning
        // ticks into frames.
        for (std::uint32_t tick : {0u, 1u, 37u, length / 2, length, length + 1000, UINT32_MAX}) {
            ASSERT_EQ(qv_seek(p.get(), tick), 0);
            const std::uint64_t at = qv_position_frames(p.get());
            ASSERT_LE(at, all.size()) << tick;
            // A seek past the end stops at the last frame, where the tick reported need not be the
            // one asked for, so ticks are compared only before it.
            if (at < all.size()) {
                EXPECT_EQ(qv_position_ticks(p.get()), tick) << tick;
            }
            const std::vector<std::int16_t> rest = render_all(p.get(), 999);
            EXPECT_EQ(rest, std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                                      all.end()))
                << tick;
        }
        // Backwards too.
        ASSERT_EQ(qv_seek(p.get(), 5), 0);
        const std::uint64_t at5 = qv_position_frames(p.get());
        EXPECT_EQ(qv_seek(p.get(), 3), 0);
        EXPECT_LT(qv_position_frames(p.get()), at5);
    }
}

TEST(Library, ListingsAreTheDebuggingOnes) {
    Piece p = open(piece_with({}));
    const std::string build =
        text([&](char* t, std::size_t n) { return qv_listing(p.get(), QV_LISTING_BUILD, t, n); });
    // A search from the end limited to position 0 finds the text only at the very start, so this
    // means "begins with".
    EXPECT_EQ(build.rfind("Parsing music file.\n", 0), 0u) << build;
    // The offer is answered with a space by the library's own console, so nothing waits for a key.
    EXPECT_NE(build.find("Type SPACE BAR to see raw bytes"), std::string::npos);
    const std::string score =
        text([&](char* t, std::size_t n) { return qv_listing(p.get(), QV_LISTING_SCORE, t, n); });
    EXPECT_EQ(score.rfind("[0] 0: 20+0 \n", 0), 0u) << score;
    EXPECT_NE(score.find("end of music\n"), std::string::npos) << score;
    // Asked again, the same; an unknown listing is empty.
    EXPECT_EQ(
        text([&](char* t, std::size_t n) { return qv_listing(p.get(), QV_LISTING_SCORE, t, n); }),
        score);
    EXPECT_EQ(text([&](char* t, std::size_t n) { return qv_listing(p.get(), 7, t, n); }), "");
}

// A piece's listings asked for on several threads at once, before any was made: each
// thread gets what one thread alone gets (the thread sanitizer watches the cache).
TEST(Library, ListingsOfOnePieceOnSeveralThreads) {
    const Bytes bytes = piece_with({TRANSPOSE, 2});
    Piece alone = open(bytes);
    std::string want[2];
    for (int l : {QV_LISTING_BUILD, QV_LISTING_SCORE})
        want[l] = text([&](char* t, std::size_t n) { return qv_listing(alone.get(), l, t, n); });
    Piece p = open(bytes);
    const qv_piece* shared = p.get();
    constexpr int THREADS = 4;
    std::string got[THREADS][2];
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int l : {t % 2, 1 - t % 2})
                got[t][l] =
                    text([&](char* x, std::size_t n) { return qv_listing(shared, l, x, n); });
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        for (int l : {QV_LISTING_BUILD, QV_LISTING_SCORE})
            EXPECT_EQ(got[t][l], want[l]) << t << " " << l;
}

// Pieces opened, rendered and closed on several threads at once give the samples each
// gives alone.
TEST(Library, PiecesOnSeveralThreadsSoundAsAlone) {
    const auto pieces = fakes::example_pieces();
    // Points into the map above, which has to stay alive and unchanged until the threads are
    // joined.
    std::vector<const Bytes*> order;
    std::vector<std::vector<std::int16_t>> alone;
    for (const auto& [name, bytes] : pieces) {
        order.push_back(&bytes);
        Piece p = open(bytes);
        alone.push_back(render_all(p.get()));
    }
    constexpr int THREADS = 6;
    // Sized before any thread starts. Each thread then appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<std::vector<std::int16_t>>> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < order.size(); ++k) {
                // Thread t starts at piece t and wraps round, so that different pieces are open
                // side by side; thread 2 begins with order[2].
                const Bytes& b = *order[(k + static_cast<std::size_t>(t)) % order.size()];
                Piece p(qv_open(b.data(), b.size(), nullptr, 0));
                // A refused piece still adds an empty entry, which keeps index k in step and shows
                // up as a mismatch below. The chunk size differs by thread as well.
                got[static_cast<std::size_t>(t)].push_back(p ? render_all(p.get(), 333 + t)
                                                             : std::vector<std::int16_t>{});
            }
        });
    // All threads must be done before their results are read.
    for (auto& th : threads)
        th.join();
    // Uses the same rotation as the threads, so that each result meets the samples of its own
    // piece.
    for (int t = 0; t < THREADS; ++t)
        for (std::size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(got[static_cast<std::size_t>(t)][k],
                      alone[(k + static_cast<std::size_t>(t)) % order.size()])
                << t << " " << k;
}

} // namespace

namespace transport {

std::vector<std::int16_t> stems_all(qv_piece* p, std::size_t chunk = 4096) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> buf(chunk * 4);
    while (std::size_t n = qv_render_voices(p, buf.data(), chunk))
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(4 * n));
    return out;
}

std::vector<float> float_all(qv_piece* p, std::size_t chunk = 4096) {
    std::vector<float> out;
    std::vector<float> buf(chunk);
    while (std::size_t n = qv_render_float(p, buf.data(), chunk))
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

std::vector<std::int16_t> alone(const Bytes& b, unsigned mask) {
    Piece p = open(b);
    EXPECT_EQ(qv_set_voices(p.get(), mask), 0);
    return render_all(p.get());
}

// Whether two voices ever sound one pitch at the same time.
bool voices_share_a_pitch(qv_piece* p) {
    std::vector<qv_note> n(qv_notes(p, nullptr, 0));
    qv_notes(p, n.data(), n.size());
    for (const qv_note& a : n)
        for (const qv_note& b : n)
            if (a.voice != b.voice && a.pitch == b.pitch && a.tick <= b.tick + b.length &&
                b.tick <= a.tick + a.length)
                return true;
    return false;
}

TEST(Transport, OutOfRangeChangesNothing) {
    Piece p = open(fakes::example_pieces().at("DUET"));
    const std::uint64_t frames = qv_length_frames(p.get());
    EXPECT_EQ(qv_last_error(p.get()), QV_OK);
    EXPECT_EQ(qv_set_voices(p.get(), 16), -1);
    EXPECT_EQ(qv_last_error(p.get()), QV_ERROR_ARGUMENT);
    EXPECT_EQ(qv_voices(p.get()), unsigned{QV_ALL_VOICES});
    EXPECT_EQ(qv_set_repeat(p.get(), -2), -1);
    for (double t : {0.0, 0.2499, 4.0001, -1.0, std::nan("")})
        EXPECT_EQ(qv_set_tempo(p.get(), t), -1) << t;
    for (double s : {-0.001, std::nan(""), 1.0 / 0.0})
        EXPECT_EQ(qv_set_fade(p.get(), s), -1) << s;
    EXPECT_EQ(qv_length_frames(p.get()), frames);
    // Set to what it is, nothing moves either: the samples are the plain render's.
    EXPECT_EQ(qv_set_voices(p.get(), QV_ALL_VOICES), 0);
    EXPECT_EQ(qv_set_repeat(p.get(), 0), 0);
    EXPECT_EQ(qv_set_tempo(p.get(), 1.0), 0);
    EXPECT_EQ(qv_set_fade(p.get(), 0), 0);
    Piece plain = open(fakes::example_pieces().at("DUET"));
    EXPECT_EQ(render_all(p.get()), render_all(plain.get()));
    EXPECT_EQ(qv_set_voices(nullptr, 1), -1);
    EXPECT_EQ(qv_render_voices(nullptr, nullptr, 5), 0u);
    EXPECT_EQ(qv_render_float(nullptr, nullptr, 5), 0u);
}

// Each channel is the voice alone, sample for sample; where no two voices share a pitch
// the channels add up to the mix; a muted voice's channel is silent.
TEST(Transport, StemsAreEachVoiceAlone) {
    int summed = 0;
    for (const auto& [name, bytes] : fakes::example_pieces()) {
        SCOPED_TRACE(name);
        Piece p = open(bytes);
        const std::vector<std::int16_t> mix = render_all(p.get());
        ASSERT_EQ(qv_seek(p.get(), 0), 0);
        const std::vector<std::int16_t> stems = stems_all(p.get(), 1000);
        const std::size_t frames = stems.size() / 4;
        ASSERT_EQ(frames, mix.size());
        for (unsigned v = 0; v < 4; ++v) {
            const std::vector<std::int16_t> one = alone(bytes, 1u << v);
            std::vector<std::int16_t> channel(frames);
            for (std::size_t i = 0; i < frames; ++i)
                channel[i] = stems[4 * i + v];
            EXPECT_EQ(channel, one) << v;
        }
        if (voices_share_a_pitch(p.get())) continue;
        ++summed;
        int worst = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const int sum = stems[4 * i] + stems[4 * i + 1] + stems[4 * i + 2] + stems[4 * i + 3];
            worst = std::max(worst, std::abs(sum - mix[i]));
        }
        EXPECT_LE(worst, 2);
    }
    EXPECT_GT(summed, 0); // some example keeps its voices' pitches apart

    const Bytes duet = fakes::example_pieces().at("DUET");
    Piece p = open(duet);
    ASSERT_EQ(qv_set_voices(p.get(), 0x5), 0);
    EXPECT_EQ(qv_voices(p.get()), 0x5u);
    const std::vector<std::int16_t> stems = stems_all(p.get());
    const std::vector<std::int16_t> zero = alone(duet, 1);
    for (std::size_t i = 0; i < stems.size() / 4; ++i) {
        ASSERT_EQ(stems[4 * i], zero[i]) << i;
        ASSERT_EQ(stems[4 * i + 1], 0) << i;
        ASSERT_EQ(stems[4 * i + 3], 0) << i;
    }
}

// Floats round to the 16-bit samples (within 1 under a fade), however long a render is
// asked for (a long one is shared among threads).
TEST(Transport, FloatsAndLongRendersGiveTheSamePiece) {
    const Bytes green = fakes::example_pieces().at("GREENSL");
    Piece p = open(green);
    const std::vector<std::int16_t> small = render_all(p.get(), 4096);
    ASSERT_EQ(qv_seek(p.get(), 0), 0);
    EXPECT_EQ(render_all(p.get(), small.size() + 10), small);
    for (double fade : {0.0, 3.0}) {
        SCOPED_TRACE(fade);
        ASSERT_EQ(qv_set_fade(p.get(), fade), 0);
        ASSERT_EQ(qv_seek(p.get(), 0), 0);
        const std::vector<std::int16_t> ints = render_all(p.get(), 1 << 22);
        ASSERT_EQ(qv_seek(p.get(), 0), 0);
        const std::vector<float> floats = float_all(p.get(), 777);
        ASSERT_EQ(floats.size(), ints.size());
        ASSERT_EQ(ints.size(), qv_length_frames(p.get()));
        int worst = 0;
        for (std::size_t i = 0; i < ints.size(); ++i)
            worst = std::max(
                worst, std::abs(static_cast<int>(std::lround(floats[i] * 32768.0f)) - ints[i]));
        EXPECT_LE(worst, fade > 0 ? 1 : 0);
    }
}

// The passes follow one another: the first as the piece alone up to the tick after its
// end, the lengths in step, nothing left at the end of an endless piece.
TEST(Transport, RepeatsPlayThePieceAgainWithoutAGap) {
    const Bytes duet = fakes::example_pieces().at("DUET");
    Piece once = open(duet);
    const std::vector<std::int16_t> one = render_all(once.get());
    Piece p = open(duet);
    ASSERT_EQ(qv_set_repeat(p.get(), 2), 0);
    const std::uint32_t ticks = qv_length_ticks(p.get());
    EXPECT_EQ(ticks, qv_length_ticks(once.get()));
    EXPECT_DOUBLE_EQ(qv_length_seconds(p.get()), 3 * qv_length_seconds(once.get()));
    const std::vector<std::int16_t> three = render_all(p.get());
    EXPECT_EQ(three.size(), qv_length_frames(p.get()));
    const auto pass = static_cast<std::size_t>(
        std::llround(ticks * double(QV_TICK_CLOCK_COUNTS) * QV_RATE_DEFAULT / QV_TICK_CLOCK_HZ));
    // The switch-off two passes later.
    EXPECT_NEAR(static_cast<double>(three.size()), static_cast<double>(one.size() + 2 * pass), 2.0);
    EXPECT_TRUE(
        std::equal(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(pass), one.begin()));
    // Tick 0 of the second pass is where it plays, and sounds as the first pass began.
    ASSERT_EQ(qv_seek(p.get(), ticks), 0);
    EXPECT_EQ(qv_position_ticks(p.get()), ticks);
    EXPECT_NEAR(static_cast<double>(qv_position_frames(p.get())), double(pass), 1.0);

    ASSERT_EQ(qv_set_repeat(p.get(), -1), 0);
    EXPECT_EQ(qv_length_frames(p.get()), UINT64_MAX);
    EXPECT_EQ(qv_length_seconds(p.get()), 1.0 / 0.0);
    ASSERT_EQ(qv_seek(p.get(), 0), 0);
    std::vector<std::int16_t> buf(10 * one.size());
    EXPECT_EQ(qv_render(p.get(), buf.data(), buf.size()), buf.size());
    // Back to once from the tenth pass: it ends at once, with its release.
    ASSERT_EQ(qv_set_repeat(p.get(), 0), 0);
    EXPECT_LT(render_all(p.get()).size(), 1000u);
}

// At another tempo the ticks fall closer or further apart; the attack and release do not
// change, so a piece at twice the speed lasts half as long to its switch-off.
TEST(Transport, TempoMovesTheTicks) {
    const Bytes scale = fakes::example_pieces().at("SCALE");
    Piece p = open(scale);
    const double secs = qv_length_seconds(p.get());
    const std::uint64_t frames = qv_length_frames(p.get());
    std::vector<qv_command> cmds(qv_commands(p.get(), nullptr, 0));
    qv_commands(p.get(), cmds.data(), cmds.size());
    const double switch_off =
        cmds.back().tick * double(QV_TICK_CLOCK_COUNTS) * QV_RATE_DEFAULT / QV_TICK_CLOCK_HZ;
    const double release = QV_RATE_DEFAULT / 200.0;
    for (double t : {0.25, 0.5, 2.0, 4.0}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(qv_set_tempo(p.get(), t), 0);
        ASSERT_EQ(qv_seek(p.get(), 0), 0);
        EXPECT_DOUBLE_EQ(qv_length_seconds(p.get()), secs / t);
        const auto length = static_cast<double>(qv_length_frames(p.get()));
        EXPECT_GE(length, switch_off / t - 1 / t - 1); // the tick rounded to a frame first
        EXPECT_LE(length, switch_off / t + 1 / t + release + 1);
        EXPECT_EQ(render_all(p.get()).size(), qv_length_frames(p.get()));
    }
    // Changed in the middle: the first half at one tempo, the rest at the other.
    ASSERT_EQ(qv_set_tempo(p.get(), 1.0), 0);
    ASSERT_EQ(qv_seek(p.get(), 0), 0);
    std::vector<std::int16_t> half(frames / 2);
    ASSERT_EQ(qv_render(p.get(), half.data(), half.size()), half.size());
    ASSERT_EQ(qv_set_tempo(p.get(), 2.0), 0);
    const std::uint64_t expected = qv_length_frames(p.get());
    EXPECT_NEAR(static_cast<double>(expected), frames * 0.75, 0.01 * frames);
    EXPECT_NEAR(qv_length_seconds(p.get()), secs * 0.75, 0.01 * secs);
    EXPECT_EQ(half.size() + render_all(p.get()).size(), expected);
}

// The fade takes the last seconds before the switch-off down to nothing and the piece ends
// there; what comes before it is untouched.
TEST(Transport, FadeEndsThePieceAtItsSwitchOff) {
    const Bytes grace = fakes::example_pieces().at("GRACE");
    Piece plain = open(grace);
    const std::vector<std::int16_t> one = render_all(plain.get());
    Piece p = open(grace);
    ASSERT_EQ(qv_set_fade(p.get(), 2.0), 0);
    std::vector<qv_command> cmds(qv_commands(p.get(), nullptr, 0));
    qv_commands(p.get(), cmds.data(), cmds.size());
    const auto end = static_cast<std::size_t>(std::llround(
        (cmds.back().tick) * double(QV_TICK_CLOCK_COUNTS) * QV_RATE_DEFAULT / QV_TICK_CLOCK_HZ));
    EXPECT_EQ(qv_length_frames(p.get()), end);
    const std::vector<std::int16_t> faded = render_all(p.get());
    ASSERT_EQ(faded.size(), end);
    const std::size_t from = end - 2 * QV_RATE_DEFAULT;
    EXPECT_TRUE(
        std::equal(faded.begin(), faded.begin() + static_cast<std::ptrdiff_t>(from), one.begin()));
    for (std::size_t i = from; i < end; i += 97) {
        const double gain = double(end - i) / (2 * QV_RATE_DEFAULT);
        EXPECT_NEAR(faded[i], one[i] * gain, 1.0) << i;
    }
}

// Wherever a seek goes, with every setting at once, what follows is what a render from
// the start with the same settings gives there.
TEST(Transport, SeekingLandsAsARenderFromTheStart) {
    const Bytes fanfare = fakes::example_pieces().at("FANFARE");
    auto set = [](qv_piece* p) {
        EXPECT_EQ(qv_set_voices(p, 0xB), 0);
        EXPECT_EQ(qv_set_repeat(p, 1), 0);
        EXPECT_EQ(qv_set_tempo(p, 1.5), 0);
        EXPECT_EQ(qv_set_fade(p, 1.0), 0);
    };
    Piece p = open(fanfare);
    set(p.get());
    const std::vector<std::int16_t> all = render_all(p.get());
    ASSERT_EQ(all.size(), qv_length_frames(p.get()));
    const std::uint32_t ticks = 2 * qv_length_ticks(p.get());
    for (std::uint32_t tick : {0u, 1u, 333u, ticks / 2 + 7, ticks - 1, ticks + 5}) {
        SCOPED_TRACE(tick);
        Piece q = open(fanfare);
        set(q.get());
        ASSERT_EQ(qv_seek(q.get(), tick), 0);
        const std::uint64_t at = qv_position_frames(q.get());
        ASSERT_LE(at, all.size());
        if (at < all.size()) {
            EXPECT_EQ(qv_position_ticks(q.get()), tick);
        }
        EXPECT_EQ(
            render_all(q.get(), 1234),
            std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(at), all.end()));
    }
}

// A voice muted while it plays releases its notes; let in again, it sounds what it holds.
TEST(Transport, VoicesChangeAtTheNextFrame) {
    const Bytes duet = fakes::example_pieces().at("DUET");
    Piece p = open(duet);
    std::vector<std::int16_t> head(20000), rest(20000);
    ASSERT_EQ(qv_render(p.get(), head.data(), head.size()), head.size());
    ASSERT_EQ(qv_set_voices(p.get(), 0), 0);
    ASSERT_EQ(qv_render(p.get(), rest.data(), rest.size()), rest.size());
    const std::size_t release = QV_RATE_DEFAULT / 200;
    EXPECT_NE(rest[0], 0);
    EXPECT_TRUE(std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(release), rest.end(),
                            [](std::int16_t s) { return s == 0; }));
    // Back: from here on the notes held now sound, as a seek to here with every voice gives
    // once the attack is over.
    ASSERT_EQ(qv_set_voices(p.get(), QV_ALL_VOICES), 0);
    std::vector<std::int16_t> back(4000);
    ASSERT_EQ(qv_render(p.get(), back.data(), back.size()), back.size());
    EXPECT_TRUE(std::any_of(back.begin(), back.end(), [](std::int16_t s) { return s != 0; }));
}

} // namespace transport
