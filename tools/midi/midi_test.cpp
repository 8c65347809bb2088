// mus-midi's two directions through the player's own builder: every example out to MIDI
// and back to the same score, the reader against broken and hostile files, and what the
// import chooses for files of the outside world.
#include "builder/score.h"
#include "testing/helpers.h"
#include "tools/midi/midi_export.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_import.h"
#include "tools/midi/midi_score.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace core;
using Bytes = std::vector<std::uint8_t>;

namespace {

using fakes::read_bytes;

// The groups with events of a piece's score, as the device log shows them: the tick of
// each group after the first one, and its pairs.
std::vector<std::pair<std::uint32_t, Bytes>> played(const Bytes& music) {
    midi::Build b = midi::build_piece(music);
    EXPECT_EQ(b.rc, 0) << b.messages;
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    for (const auto& g : midi::score_groups(b.score))
        if (!g.pairs.empty()) out.emplace_back(g.tick, g.pairs);
    const std::uint32_t first = out.empty() ? 0 : out.front().first;
    for (auto& g : out)
        g.first -= first;
    return out;
}

// The tones each voice plays, as heard from the device's events: a note-off and a
// note-on of the same pitch in one tick continue one tone. {on, off, pitch} on the
// events' own ticks.
using Tones = std::array<std::vector<std::array<long, 3>>, 4>;
Tones tones_of(const midi::Build& b) {
    Tones out;
    for (const auto& e : b.events) {
        auto& tones = out[e.voice];
        long t = static_cast<long>(e.tick);
        if (e.on && !tones.empty() && tones.back()[1] == t && tones.back()[2] == e.pitch)
            tones.back()[1] = -1; // tied on
        else if (e.on)
            tones.push_back({t, -1, e.pitch});
        else
            tones.back()[1] = t;
    }
    return out;
}

midi::Import import_bytes(const Bytes& b, const midi::ImportOptions& o = {}) {
    return midi::import_midi(b.data(), b.size(), o);
}

// The import on the duration table, as `--layout table` asks for it.
midi::Import import_on_table(const Bytes& b) {
    midi::ImportOptions o;
    o.table = true;
    return import_bytes(b, o);
}

// A small MIDI file from tracks of (delta, bytes...) events; End of Track is added.
Bytes smf(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes o = {'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               6,
               0,
               static_cast<std::uint8_t>(format),
               0,
               static_cast<std::uint8_t>(tracks.size()),
               static_cast<std::uint8_t>(division >> 8),
               static_cast<std::uint8_t>(division)};
    for (Bytes t : tracks) {
        t.insert(t.end(), {0, 0xFF, 0x2F, 0});
        o.insert(o.end(), {'M', 'T', 'r', 'k', 0, 0, static_cast<std::uint8_t>(t.size() >> 8),
                           static_cast<std::uint8_t>(t.size())});
        o.insert(o.end(), t.begin(), t.end());
    }
    return o;
}

// Notes of one voice: (key, length in quarters) one after another, on channel `ch`.
Bytes melody(std::uint8_t ch, const std::vector<std::pair<int, int>>& notes, int division,
             int gap = 0) {
    Bytes t;
    for (auto [key, quarters] : notes) {
        int len = quarters * division - gap;
        t.insert(t.end(),
                 {0, static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(key), 90});
        std::uint8_t vlq[2] = {static_cast<std::uint8_t>(0x80 | (len >> 7)),
                               static_cast<std::uint8_t>(len & 0x7F)};
        t.insert(t.end(), vlq, vlq + 2);
        t.insert(t.end(),
                 {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(key), 0});
        if (gap) {
            std::uint8_t g[2] = {static_cast<std::uint8_t>(0x80 | (gap >> 7)),
                                 static_cast<std::uint8_t>(gap & 0x7F)};
            t.insert(t.end(), g, g + 2);
            t.insert(t.end(), {0xFF, 0x01, 0}); // an empty text event carries the gap
        }
    }
    return t;
}

struct Entries {
    std::vector<std::pair<int, int>> v[4]; // pitch (or 128 rest), duration byte
};

// What each voice of a built piece holds in the note buffer.
Entries entries_of(const Bytes& music);

} // namespace

#include "builder/builder.h"
#include "builder/phrase.h"

namespace {

Entries entries_of(const Bytes& music) {
    EXPECT_EQ(midi::build_piece(music).rc, 0);
    // The note buffer of the same build, from a builder of the test's own (printing nowhere).
    auto b = std::make_unique<core::Builder>();
    Bytes copy = music;
    EXPECT_EQ(b->parse_music(copy.data(), static_cast<std::int16_t>(copy.size()), 0), 0);
    Entries e;
    for (int v = 0; v < 4; ++v)
        for (int i = b->voice_start[v]; i < b->voice_last[v]; i += 2)
            e.v[v].emplace_back(b->notes[i] == REST ? 128 : static_cast<std::int8_t>(b->notes[i]),
                                b->notes[i + 1]);
    return e;
}

TEST(MidiRoundTrip, EveryExampleComesBackAsTheSameScore) {
    auto files = fakes::example_pieces();
    ASSERT_GE(files.size(), 5u);
    for (const auto& [name, bytes] : files) {
        auto want = played(bytes);
        midi::Export x = midi::export_midi(bytes);
        ASSERT_TRUE(x.ok) << name;
        EXPECT_TRUE(x.notes.empty()) << name;
        midi::Import r = import_bytes(x.file);
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
        EXPECT_EQ(played(r.music), want) << name;
        // Nothing is cut from an example.
        for (const auto& line : r.report)
            EXPECT_EQ(line.find("cut"), std::string::npos) << name << ": " << line;
    }
}

TEST(MidiExport, TracksHoldEachVoiceOnTheDevicesTicks) {
    auto files = fakes::example_pieces();
    for (const auto& [name, bytes] : files) {
        midi::Export x = midi::export_midi(bytes);
        ASSERT_TRUE(x.ok) << name;
        midi::File f;
        midi::ReadError e;
        ASSERT_TRUE(midi::read_file(x.file.data(), x.file.size(), f, e)) << name << ": " << e.what;
        EXPECT_EQ(f.format, 1);
        EXPECT_EQ(f.tracks, 5);
        EXPECT_EQ(f.division, midi::EXPORT_DIVISION);
        ASSERT_EQ(f.tempos.size(), 1u);
        // 15 MIDI ticks are one device tick within a microsecond per quarter note.
        EXPECT_NEAR(f.tempos[0].usec_per_quarter,
                    midi::EXPORT_DIVISION / midi::MIDI_TICKS_PER_TICK * midi::SCORE_TICK_USEC, 1.0);

        // Every tone the device holds, one note from its first onset to its last release
        // (GRACE's 48 source notes, not the 131 entries they are held across), at its
        // groups' ticks less one, on the track and channel of its voice.
        midi::Build built = midi::build_piece(bytes);
        std::vector<std::array<long, 4>> want, got; // voice, start, end, key
        Tones tones = tones_of(built);
        for (int v = 0; v < 4; ++v)
            for (const auto& n : tones[v])
                want.push_back({v, long{midi::export_tick(static_cast<std::uint32_t>(n[0]))},
                                long{midi::export_tick(static_cast<std::uint32_t>(n[1]))},
                                60 + n[2]});
        for (const auto& n : f.notes) {
            EXPECT_EQ(n.channel + 1, n.track) << name;
            got.push_back({n.channel, static_cast<long>(n.start), static_cast<long>(n.end), n.key});
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << name;
        if (name == "GRACE") {
            EXPECT_EQ(got.size(), 48u);
        }
    }
}

TEST(MidiExport, RefusedAndOversizedFilesGetThePlayersMessage) {
    struct Case {
        Bytes music;
        std::string message;
    } cases[] = {
        {{0x00}, "Bad end-of-file 0\n"},
        {{0xAA, 0x00, 28, 3}, "No end of record\n"},
        {{0xAA, 31, 0xFF}, "Wierd record: 30.\n"},
        {Bytes(10000, 0xFF), "Music file too large.\n"},
    };
    for (const auto& c : cases) {
        midi::Export x = midi::export_midi(c.music);
        EXPECT_FALSE(x.ok);
        EXPECT_EQ(x.messages, c.message);
        EXPECT_TRUE(x.file.empty());
    }
}

TEST(MidiExport, PitchesBelowTheLowestKeyAreLeftOutAndSaid) {
    // Phrase 0: code 28 (pitch 0) and code 0 (pitch -12); voice 0 plays it at 0 and at -52.
    Bytes music = {0xAA, 0, 28, 5, 0, 5, 0xFF, 0xAA, 20, 2, 0, 3, 0x80 | 52, 2, 0, 0xFF, 0xFF};
    midi::Export x = midi::export_midi(music);
    ASSERT_TRUE(x.ok) << x.messages;
    ASSERT_EQ(x.notes.size(), 1u);
    EXPECT_EQ(x.notes[0],
              "1 note below pitch -60 (down to -64) left out: MIDI has no key for them");
    midi::File f;
    midi::ReadError e;
    ASSERT_TRUE(midi::read_file(x.file.data(), x.file.size(), f, e));
    ASSERT_EQ(f.notes.size(), 3u);
    EXPECT_EQ(f.notes[2].key, 60 - 52);
}

TEST(MidiReader, BrokenFilesNameTheByteAtFault) {
    Bytes good = smf(1, 96, {melody(0, {{60, 1}}, 96)});
    auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> b) {
        Bytes x = good;
        for (std::uint8_t v : b)
            x.at(at++) = v;
        return x;
    };
    struct Case {
        const char* what;
        Bytes data;
        std::size_t offset;
    } cases[] = {
        {"empty", {}, 0},
        {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, 0},
        {"header cut off", Bytes(good.begin(), good.begin() + 10), 4},
        {"format 2", with(8, {0, 2}), 8},
        {"division 0", with(12, {0, 0}), 12},
        {"track length past the end", with(18, {0, 0, 1, 0}), 14},
        {"track missing", Bytes(good.begin(), good.begin() + 14), 14},
        {"running status with none before", with(23, {0x40}), 23},
        {"data byte with its top bit", with(24, {0xC0}), 24},
        {"variable-length number of five bytes", with(22, {0x81, 0x81, 0x81, 0x81}), 22},
        {"meta event longer than its chunk", with(28, {0xFF, 0x01, 0x7F}), 30},
        {"status byte 0xF4", with(23, {0xF4}), 23},
    };
    for (const auto& c : cases) {
        midi::File f;
        midi::ReadError e;
        EXPECT_FALSE(midi::read_file(c.data.data(), c.data.size(), f, e)) << c.what;
        EXPECT_EQ(e.offset, c.offset) << c.what << ": " << e.what;
        EXPECT_FALSE(e.what.empty()) << c.what;
        midi::Import r = import_bytes(c.data);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.bad_data) << c.what;
        EXPECT_TRUE(r.music.empty()) << c.what;
    }
}

TEST(MidiReader, CutAndFlippedFilesNeverReadOutside) {
    // Each prefix and many random corruptions of a real file: an answer every time, an
    // offset within the data, and (under the sanitizers) no read outside it.
    Bytes good = midi::export_midi(fakes::example_pieces().begin()->second).file;
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        midi::Import r = import_bytes(cut);
        if (!r.ok) {
            EXPECT_LE(r.error_offset, n);
        }
    }
    std::mt19937 rng(13);
    for (int k = 0; k < 300; ++k) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i)
            b[std::uniform_int_distribution<std::size_t>(0, b.size() - 1)(rng)] =
                static_cast<std::uint8_t>(rng());
        midi::Import r = import_bytes(b);
        if (!r.ok && r.bad_data) {
            EXPECT_LE(r.error_offset, b.size());
        }
        if (r.ok) {
            EXPECT_EQ(midi::build_piece(r.music).rc, 0);
        }
    }
}

TEST(MidiImportOnTable, FormatZeroRunningStatusAndVelocityZero) {
    // One track, two channels, running status throughout, note-on with velocity 0 as
    // note-off; 480 ticks a quarter at 120 a minute.
    Bytes t = {0,    0xFF, 0x51, 3,  0x07, 0xA1, 0x20,     // 500,000 us
               0,    0x90, 60,   80, 0,    64,   80,       // C4 and E4 together on channel 1...
               0x83, 0x60, 60,   0,  0,    64,   0,        // ...ended by velocity 0 after 480
               0,    0x91, 48,   80, 0x83, 0x60, 48,   0}; // then C3 on channel 2
    midi::Import r = import_on_table(smf(0, 480, {t}));
    ASSERT_TRUE(r.ok) << r.error;
    Entries e = entries_of(r.music);
    // Channel 1 kept its higher note; a quarter at 120 a minute lands on 32 ticks.
    using E = std::vector<std::pair<int, int>>;
    EXPECT_EQ(e.v[0], (E{{4, 8 | 0x80}}));
    EXPECT_EQ(e.v[1], (E{{128, 8}, {-12, 8 | 0x80}}));
}

// Notes given as (start, end, key) in ticks on one channel, in a track of their own.
Bytes notes_track(std::uint8_t ch, const std::vector<std::array<int, 3>>& notes) {
    std::vector<std::pair<int, Bytes>> evs;
    for (auto [s, e, k] : notes) {
        evs.push_back(
            {s, {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(k), 90}});
        evs.push_back({e, {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(k), 0}});
    }
    std::stable_sort(evs.begin(), evs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes t;
    int now = 0;
    for (const auto& [tick, b] : evs) {
        std::uint32_t d = static_cast<std::uint32_t>(tick - now);
        now = tick;
        Bytes v = {static_cast<std::uint8_t>(d & 0x7F)};
        while (d >>= 7)
            v.insert(v.begin(), static_cast<std::uint8_t>(0x80 | (d & 0x7F)));
        t.insert(t.end(), v.begin(), v.end());
        t.insert(t.end(), b.begin(), b.end());
    }
    return t;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// Start of every entry of a voice, in ticks.
std::vector<long> starts(const std::vector<std::pair<int, int>>& v) {
    static const int len[] = {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96};
    std::vector<long> out;
    long pos = 0;
    for (auto [p, d] : v) {
        out.push_back(pos);
        pos += len[d & 0x7F];
    }
    out.push_back(pos);
    return out;
}

TEST(MidiImportOnTable, RoundingOfOnsetsIsCarriedNotAddedUp) {
    // Twelve triplet eighths at 480 ticks a quarter and 120 a minute: 32 ticks a quarter,
    // so each is 10 2/3 ticks; every onset lands within half a tick of its place and
    // four quarters take exactly 128 ticks.
    std::vector<std::array<int, 3>> n;
    for (int i = 0; i < 12; ++i)
        n.push_back({160 * i, 160 * i + 150, 60 + i % 3});
    midi::Import r = import_on_table(smf(1, 480, {notes_track(0, n)}));
    ASSERT_TRUE(r.ok) << r.error;
    Entries e = entries_of(r.music);
    std::vector<long> at;
    for (std::size_t i = 0; i < e.v[0].size(); ++i)
        if (e.v[0][i].first != 128) at.push_back(starts(e.v[0])[i]);
    ASSERT_EQ(at.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_LE(std::abs(at[i] - 32.0 * i / 3), 0.5) << i;
}

TEST(MidiImportOnTable, NotesThatRunIntoTheNextAreHeldWithNoGap) {
    // Legato quarters (each ends where the next begins), then detached ones.
    midi::Import r = import_on_table(
        smf(1, 96,
            {notes_track(
                0, {{0, 96, 60}, {96, 192, 62}, {192, 260, 64}, {288, 356, 65}, {384, 480, 67}})}));
    ASSERT_TRUE(r.ok) << r.error;
    Entries e = entries_of(r.music);
    ASSERT_GE(e.v[0].size(), 4u);
    EXPECT_EQ(e.v[0][0].second, 8 | 0x80);
    EXPECT_EQ(e.v[0][1].second, 8 | 0x80);
    EXPECT_EQ(e.v[0][2].second & 0x80, 0);
    EXPECT_EQ(e.v[0][3].second & 0x80, 0);
}

TEST(MidiImport, TheTempoReportedIsTheTempoThatPlays) {
    // Kept, a quarter is the whole number of ticks nearest the file's; on the duration
    // table, 16 to 64 score ticks and a tick more for every group: the line tells what
    // plays either way.
    struct Case {
        std::uint32_t usec;
        bool table;
        std::string line;
    } cases[] = {
        {500000, false,
         "tempo: 120.0 quarters a minute in the file, kept: 36 ticks a quarter, "
         "played at 121.4 a minute (+1.1%)"},
        {1000000, false,
         "tempo: 60.0 quarters a minute in the file, kept: 73 ticks a quarter, "
         "played at 59.9 a minute (-0.2%)"},
        {300000, false,
         "tempo: 200.0 quarters a minute in the file, kept: 22 ticks a quarter, "
         "played at 198.6 a minute (-0.7%)"},
        {500000, true,
         "tempo: 120.0 quarters a minute in the file, on the duration table (a "
         "quarter of 32 score ticks), played at 132.4 a minute (+10.3%)"},
        {1000000, true,
         "tempo: 60.0 quarters a minute in the file, on the duration table (a "
         "quarter of 64 score ticks), played at 67.2 a minute (+12.0%)"},
        {300000, true,
         "tempo: 200.0 quarters a minute in the file, on the duration table (a "
         "quarter of 24 score ticks), played at 174.8 a minute (-12.6%)"},
    };
    for (const auto& c : cases) {
        Bytes t = {0,
                   0xFF,
                   0x51,
                   3,
                   static_cast<std::uint8_t>(c.usec >> 16),
                   static_cast<std::uint8_t>(c.usec >> 8),
                   static_cast<std::uint8_t>(c.usec)};
        Bytes m = notes_track(0, {{0, 96, 60}, {96, 192, 62}, {192, 288, 64}, {288, 384, 65}});
        Bytes file = smf(1, 96, {t, m});
        midi::Import r = c.table ? import_on_table(file) : import_bytes(file);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_NE(joined(r.report).find(c.line + "\n"), std::string::npos) << joined(r.report);
        // Four quarters from the first onset to the last note-off, as played, within 0.5%.
        double minutes = played(r.music).back().first * midi::SCORE_TICK_USEC / 60e6;
        double said = std::stod(c.line.substr(c.line.find("played at ") + 10));
        EXPECT_NEAR(4 / minutes / said, 1, 0.005) << c.line;
    }
}

TEST(MidiImport, HighTunesMoveDownByOctavesIntoTheDevicesRange) {
    midi::Import r = import_bytes(smf(1, 96, {notes_track(0, {{0, 96, 120}, {96, 192, 127}})}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(joined(r.report).find("transposed down 1 octave into the device's range\n"),
              std::string::npos);
    Entries e = entries_of(r.music);
    ASSERT_GE(e.v[0].size(), 2u);
    EXPECT_EQ(e.v[0].front().first, 120 - 60 - 12);
    EXPECT_EQ(e.v[0].back().first, 127 - 60 - 12);
}

TEST(MidiImport, LinesWithTheMostNotesInTrackOrderOrTheOnesNamed) {
    // Six tracks with 1 to 6 notes; track 6 is percussion (channel 10).
    std::vector<Bytes> tracks;
    for (int t = 0; t < 6; ++t) {
        std::vector<std::array<int, 3>> n;
        for (int i = 0; i <= t; ++i)
            n.push_back({96 * i, 96 * i + 90, 50 + 5 * t});
        tracks.push_back(notes_track(static_cast<std::uint8_t>(t == 5 ? 9 : t), n));
    }
    Bytes file = smf(1, 96, tracks);
    midi::Import r = import_bytes(file);
    ASSERT_TRUE(r.ok) << r.error;
    std::string rep = joined(r.report);
    EXPECT_NE(rep.find("voice 0: track 2 channel 2, 2 notes\n"), std::string::npos) << rep;
    EXPECT_NE(rep.find("voice 3: track 5 channel 5, 5 notes\n"), std::string::npos) << rep;
    EXPECT_NE(rep.find("left out: track 6 channel 10 (6 notes), percussion\n"), std::string::npos)
        << rep;
    Entries e = entries_of(r.music);
    EXPECT_EQ(e.v[0].front().first, 55 - 60);

    midi::ImportOptions named;
    named.tracks = {6, 1};
    r = import_bytes(file, named);
    ASSERT_TRUE(r.ok) << r.error;
    e = entries_of(r.music);
    EXPECT_EQ(e.v[0].front().first, 75 - 60);
    EXPECT_EQ(e.v[1].front().first, 50 - 60);

    named.tracks = {7};
    r = import_bytes(file, named);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.bad_data);
    EXPECT_EQ(r.error, "there is no track 7 (the file has 6)");
}

TEST(MidiImport, LongPiecesFitByRepeatsOrAreCutAtABarLine) {
    // 200 bars that leap five octaves from one bar to the next: written out, each bar
    // needs a phrase of its own, far more than ten; played as repeats, two.
    std::vector<std::array<int, 3>> rep;
    for (int bar = 0; bar < 200; ++bar)
        for (int q = 0; q < 4; ++q) {
            int s = (bar * 4 + q) * 96;
            rep.push_back({s, s + 90, (bar % 2 ? 90 : 30) + q});
        }
    midi::Import r = import_bytes(smf(1, 96, {notes_track(0, rep)}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(joined(r.report).find("cut"), std::string::npos) << joined(r.report);
    EXPECT_NE(joined(r.report).find("layout: 2 phrases, 1 repeats"), std::string::npos)
        << joined(r.report);
    midi::Build b = midi::build_piece(r.music);
    EXPECT_EQ(b.rc, 0);
    EXPECT_EQ(b.messages, "");

    // 3,000 notes without a repeat: cut at a bar line, and said so.
    std::mt19937 rng(7);
    std::vector<std::array<int, 3>> wild;
    for (int i = 0; i < 3000; ++i)
        wild.push_back({96 * i, 96 * i + 90, std::uniform_int_distribution<int>(48, 72)(rng)});
    r = import_bytes(smf(1, 96, {notes_track(0, wild)}));
    ASSERT_TRUE(r.ok) << r.error;
    std::string said = joined(r.report);
    EXPECT_NE(said.find("timing: the file's own time does not fit (voice 0: more than 2500 "
                        "notes, rests and ties); laid out on the duration table instead\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("cut at the bar line after bar "), std::string::npos) << said;
    Entries e = entries_of(r.music);
    EXPECT_GT(e.v[0].size(), 1000u);
    EXPECT_EQ(e.v[0].size() % 4, 0u) << "whole bars of four quarters";
    b = midi::build_piece(r.music);
    EXPECT_EQ(b.messages, "");
}

TEST(MidiImport, TheTunesBroughtInAreTheirMidiFilesImported) {
    // Each tune kept as ABC text, the MIDI file abc2midi makes of it, and the music file
    // mus-midi makes of that.
    fs::path dir = fakes::examples_dir();
    fs::path scratch = fs::temp_directory_path() / ("qv_midi_tunes_" + std::to_string(getpid()));
    fs::create_directories(scratch);
    int tunes = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".abc") continue;
        fs::path stem = e.path().parent_path() / e.path().stem();
        Bytes mid = read_bytes(stem.string() + ".mid");
        fs::path again = scratch / "again.mid";
        std::string cmd = "cd '" + scratch.string() + "' && abc2midi '" + e.path().string() +
                          "' -o again.mid >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(read_bytes(again), mid) << e.path();
        midi::Import r = import_bytes(mid);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.music, read_bytes(stem.string() + ".MUS")) << e.path();
        EXPECT_EQ(midi::build_piece(r.music).messages, "");
        ++tunes;
    }
    fs::remove_all(scratch);
    EXPECT_GE(tunes, 2);
}
TEST(MidiImport, SilencesOfHoursAndTempoChangesStayBounded) {
    // A note, then one after seven maximal delta times (about 65 days at 96 ticks a
    // quarter): the silence stops at the note buffer and the piece is cut.
    Bytes t = {0, 0x90, 60, 90, 0x60, 0x80, 60, 0};
    for (int i = 0; i < 7; ++i)
        t.insert(t.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0}); // an empty text event
    t.insert(t.end(), {0, 0x90, 62, 90, 0x60, 0x80, 62, 0});
    midi::Import r = import_bytes(smf(1, 96, {t}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(joined(r.report).find("cut at the bar line"), std::string::npos) << joined(r.report);
    EXPECT_EQ(midi::build_piece(r.music).messages, "");

    // Half the notes' span at 60 a minute, half at 180: the piece keeps the span's length,
    // a mean quarter of 669 ms.
    Bytes tempo = {0,    0xFF, 0x51, 3,    0x0F, 0x42, 0x40,        // 1,000,000 us
                   0x83, 0x00, 0xFF, 0x51, 3,    0x05, 0x16, 0x15}; // 333,333 us after 384
    std::vector<std::array<int, 3>> n;
    for (int i = 0; i < 8; ++i)
        n.push_back({96 * i, 96 * i + 90, 60});
    r = import_bytes(smf(1, 96, {tempo, notes_track(0, n)}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(joined(r.report).find("tempo: 89.6 quarters a minute in the file (averaged over 1 "
                                    "tempo changes)"),
              std::string::npos)
        << joined(r.report);
}

} // namespace

// The tones as "ON-OFF@PITCH" each, ticks counted from the piece's first event, voices
// apart by " | ".
std::string heard(const Bytes& music) {
    midi::Build b = midi::build_piece(music);
    EXPECT_EQ(b.rc, 0) << b.messages;
    EXPECT_EQ(b.messages, "");
    if (b.events.empty()) return "";
    long first = LONG_MAX;
    for (const auto& e : b.events)
        first = std::min(first, static_cast<long>(e.tick));
    std::string out;
    for (const auto& tones : tones_of(b)) {
        if (tones.empty()) continue;
        if (!out.empty()) out += " | ";
        for (const auto& n : tones)
            out += std::to_string(n[0] - first) + "-" + std::to_string(n[1] - first) + "@" +
                   std::to_string(n[2]) + " ";
        out.pop_back();
    }
    return out;
}

TEST(MidiImport, TimeIsKept) {
    // 96 MIDI ticks a quarter at 120 a minute: a quarter is 36 device ticks.
    const Bytes tempo = {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20};
    std::vector<std::array<int, 3>> repeat_at_end;
    for (int bar = 0; bar < 3; ++bar)
        for (int q = 0; q < 4; ++q) {
            int s = (bar * 4 + q) * 96;
            repeat_at_end.push_back({s, s + 90, bar == 0 ? 60 + q : 67 - q});
        }
    std::string repeat_heard;
    for (int i = 0; i < 12; ++i)
        repeat_heard += std::to_string(36 * i) + "-" + std::to_string(36 * i + 34) + "@" +
                        std::to_string(repeat_at_end[i][2] - 60) + " ";
    repeat_heard.pop_back();
    struct Case {
        const char* what;
        Bytes track;
        std::string notes;
        const char* said; // a line of the report, or ""
    } cases[] = {
        {"four legato quarters",
         notes_track(0, {{0, 96, 60}, {96, 192, 62}, {192, 288, 64}, {288, 384, 65}}),
         "0-36@0 36-72@2 72-108@4 108-144@5", "kept: 36 ticks a quarter, played at 121.4"},
        {"a whole note and a quarter: longer than any one code",
         notes_track(0, {{0, 384, 60}, {384, 480, 62}}), "0-144@0 144-180@2", ""},
        {"a note struck again at its pitch keeps its attack",
         notes_track(0, {{0, 96, 60}, {96, 192, 60}}), "0-34@0 36-72@0", ""},
        {"a chord spread over two MIDI ticks keeps its top note from the first",
         notes_track(0, {{0, 96, 60}, {2, 96, 64}, {96, 192, 67}}), "0-36@4 36-72@7",
         "1 overlapping notes left out"},
        {"a repeat at the end", notes_track(0, repeat_at_end), repeat_heard, "1 repeats"},
        {"running status right after a meta event",
         {0, 0x90, 60, 90, 0, 0xFF, 0x01, 0, 0x60, 60, 0, 0, 62, 90, 0x60, 62, 0},
         "0-36@0 36-72@2",
         ""},
    };
    for (const auto& c : cases) {
        midi::Import r = import_bytes(smf(1, 96, {tempo, c.track}));
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(heard(r.music), c.notes) << c.what << "\n" << joined(r.report);
        EXPECT_NE(joined(r.report).find(c.said), std::string::npos) << c.what << "\n"
                                                                    << joined(r.report);
    }
}

namespace {

// The MIDI file abc2midi makes of an ABC tune.
Bytes midi_of_abc(const std::string& abc) {
    fs::path dir = fs::temp_directory_path() / ("qv_midi_abc_" + std::to_string(getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "tune.abc") << abc; }
    std::string cmd = "cd '" + dir.string() + "' && abc2midi tune.abc -o tune.mid >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes mid = read_bytes(dir / "tune.mid");
    fs::remove_all(dir);
    return mid;
}

} // namespace

TEST(MidiImport, VoicesThatTieAcrossEachOthersNotesKeepTheTempo) {
    // Ties that one voice needs cut the other's notes, which then need ties of their own;
    // each used to answer the other's until the import gave up on the source's time.
    const std::string two = "X:1\nT:t\nM:4/4\nL:1/8\nQ:1/4=%\nK:C\nV:1\nA6 |\nV:2\nA,,4 |\n";
    const std::string jig = "X:1\nT:j\nM:6/8\nL:1/8\nQ:3/8=%\nK:D\n"
                            "V:1\n|: A | dfd cec | dfa g2e | (3fgf e dBA | B3 A2 A |\n"
                            "dfd cec | dfa g2e | fed (3efe c | d6- | d3 d2 :|\n"
                            "V:2\n|: z | D6 | A,6 | D3 A,2 C | G,3 A,3 |\n"
                            "D6 | D2 F E3 | D3 A,3 | D6 | D3 D2 :|\n";
    // (The jig also falls back at 100 and 108 before; one of them is enough here, as the
    // search for its ties takes the most time of the import's tests.)
    const std::pair<const std::string*, int> cases[] = {
        {&two, 80}, {&two, 96}, {&two, 110}, {&jig, 104}};
    for (const auto& [abc, bpm] : cases) {
        std::string text = *abc;
        text.replace(text.find('%'), 1, std::to_string(bpm));
        Bytes mid = midi_of_abc(text);
        midi::Import r = import_bytes(mid);
        ASSERT_TRUE(r.ok) << r.error;
        std::string said = joined(r.report);
        EXPECT_EQ(said.find("does not fit"), std::string::npos) << bpm << "\n" << said;
        EXPECT_NE(said.find(", kept: "), std::string::npos) << bpm << "\n" << said;
        // From the first onset to the last note-off, as played and in the source.
        midi::File f;
        midi::ReadError e;
        ASSERT_TRUE(midi::read_file(mid.data(), mid.size(), f, e));
        std::uint64_t first = UINT64_MAX, last = 0;
        for (const auto& n : f.notes) {
            first = std::min(first, n.start);
            last = std::max(last, n.end);
        }
        double source =
            static_cast<double>(last - first) / f.division * f.tempos.front().usec_per_quarter;
        double playing = played(r.music).back().first * midi::SCORE_TICK_USEC;
        EXPECT_NEAR(playing / source, 1, 0.02) << bpm << "\n" << said;
    }
}
