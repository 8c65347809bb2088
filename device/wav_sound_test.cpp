/*
 * Plays short lists of tone commands into WAV files, reads the files back and compares their
 * samples with the ticks of the commands. Later tests change the pacing, the length and the way
 * the sound is ended, which must not alter what the file holds. Two more go through make_sound,
 * checking which sink it gives and how it reports a path that can't hold a file. The last part
 * needs no disk: it writes silence with wav_format and wav_prepare into a sink in memory and reads
 * the header's sizes from there.
 */
#include "device/wav_sound.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "device/sound_factory.h"
#include "testing/sound.h"

namespace device {
namespace {

using fakes::off;
using fakes::on;
using fakes::ScratchFile;
using fakes::WavData;

using fakes::at;
using fakes::first_nonzero;
using fakes::render_wav;

TEST(WavSound, FileIs44100HzMono16BitPcm) {
    WavData w = render_wav({on(1, 0), off(10, 0)}, "format.wav");
    EXPECT_EQ(w.info.samplerate, 44100);
    EXPECT_EQ(w.info.channels, 1);
    // The extensible format chunk: the layout that can become RF64 in place.
    EXPECT_EQ(w.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
}

TEST(WavSound, HeldNoteSoundsAtItsPitch) {
    for (int pitch : {0, 9, -64, 63, -30, 20}) {
        WavData w = render_wav({on(1, pitch), off(300, pitch)}, "pitch.wav");
        // Pitch counts semitones from 261.6256 Hz, and 12 of them double the frequency: pitch 9
        // gives 261.6256 * 2^0.75, or 440 Hz, which the last check tests directly.
        double expected = 261.6256 * std::pow(2.0, pitch / 12.0);
        // The window closes at the release tick, so the fade is not measured.
        double hz = fakes::measure_hz(w.samples, ATTACK_SAMPLES, at(300));
        // A ratio keeps the tolerance equal for low and high pitches: 1e-4 is about a sixth of a
        // cent.
        EXPECT_NEAR(hz / expected, 1.0, 1e-4) << "pitch " << pitch << ": " << hz << " Hz";
    }
    EXPECT_NEAR(
        fakes::measure_hz(render_wav({on(1, 9), off(300, 9)}, "a.wav").samples, 1000, 40000), 440.0,
        0.05);
}

TEST(WavSound, NoteSoundsFromTheSampleOfItsTickToTheEndOfItsRelease) {
    struct Case {
        int pitch;
        std::uint32_t on_tick, off_tick;
    };
    // Both ends of the pitch range, and two notes held for a single tick.
    for (Case c : {Case{0, 10, 50}, Case{63, 7, 8}, Case{-64, 100, 140}, Case{30, 1, 2}}) {
        WavData w = render_wav({on(c.on_tick, c.pitch), off(c.off_tick, c.pitch)}, "onset.wav");
        EXPECT_EQ(first_nonzero(w.samples), at(c.on_tick)) << "pitch " << c.pitch;
        // The very first sample is already above zero, so the onset can be pinned to one exact
        // sample.
        EXPECT_GT(w.samples[at(c.on_tick)], 0) << "pitch " << c.pitch;
        // The file ends with the last sample of the release.
        EXPECT_EQ(w.samples.size(), at(c.off_tick) + RELEASE_SAMPLES) << "pitch " << c.pitch;
    }
}

TEST(WavSound, AllNotesOffLeavesSilenceAndNothingReachesFullScale) {
    std::vector<ToneCommand> piece = {on(5, -20), on(5, 0),   on(5, 7),
                                      on(5, 40),  off(30, 7), on(31, 7)};
    // Every pitch is released, though only four were started: an off for a pitch that is not
    // sounding must do no harm.
    for (int p = -64; p < 64; ++p) {
        piece.push_back(off(60, p));
    }
    // The next piece's ticks carry on after the first one's.
    piece.push_back(on(200, 0));
    piece.push_back(off(210, 0));
    WavData w = render_wav(piece, "alloff.wav");
    ASSERT_EQ(w.samples.size(), at(210) + RELEASE_SAMPLES);
    // The search starts where the fades from tick 60 have ended, so a tone left sounding would be
    // found before tick 200.
    EXPECT_EQ(first_nonzero(w.samples, at(60) + RELEASE_SAMPLES), at(200));
    for (std::int16_t v : w.samples) {
        // Clipped samples would sit at 32767 or -32768, and both fail this check.
        ASSERT_LT(std::abs(static_cast<int>(v)), 32767);
    }
}

TEST(WavSound, SameFileHoweverTheCommandsArePaced) {
    std::vector<ToneCommand> piece = {on(2, 0),   on(2, 4),   off(6, 4),  on(7, 7),
                                      off(12, 0), off(12, 7), on(13, -5), off(20, -5)};
    WavData at_once = render_wav(piece, "fast.wav");

    ScratchFile f("paced.wav");
    std::unique_ptr<WavSound> s = WavSound::open(f.path());
    ASSERT_NE(s, nullptr);
    auto start = std::chrono::steady_clock::now();
    for (const ToneCommand& c : piece) {
        // Waiting against one fixed start keeps delays from adding up: tick 20 is due 274,660
        // microseconds after it. The gaps between ticks outlast the writer's 2 ms idle waits, so
        // it writes in small pieces, cut at other places than in the fast run.
        std::this_thread::sleep_until(start + std::chrono::microseconds(c.tick * 13733));
        fakes::play(*s, {c});
    }
    s->finish();
    WavData paced = fakes::read_wav(f.path());
    EXPECT_EQ(paced.samples, at_once.samples);
}

// A piece many stretches long, rendered side by side, is sample for sample what one
// tone generator gives rendering it in order: notes held across stretch boundaries,
// fades that straddle one, a long silence, the last notes left to finish.
TEST(WavSound, RenderedInStretchesIsTheSameAsInOneGo) {
    std::vector<ToneCommand> piece;
    // Offsets of 5 and 6 stay below the step of 7, so the list remains in tick order.
    for (std::uint32_t t = 1; t < 600; t += 7) {
        int p = static_cast<int>(t % 50) - 30;
        piece.push_back(on(t, p));
        piece.push_back(on(t, p + 7));
        piece.push_back(off(t + 5, p));
        // Otherwise the second note stays held until a later step releases that pitch: t = 1
        // starts -22, and the step at t = 8 releases it at tick 13.
        if (t % 3 == 0) piece.push_back(off(t + 6, p + 7));
    }
    piece.push_back(on(2000, -64)); // after a silence of many stretches
    piece.push_back(on(2000, 63));
    piece.push_back(off(2100, 63));
    WavData w = render_wav(piece, "stretches.wav");
    ASSERT_TRUE(w.ok);
    // Without enough stretches the comparison below would say little about their boundaries.
    ASSERT_GT(w.samples.size(), 8 * WavSound::STRETCH);

    EXPECT_EQ(w.samples, fakes::synth_render(piece));
}

TEST(WavSound, FinishLetsHeldNotesFadeFromTheLastCommand) {
    WavData w = render_wav({on(3, 7), on(10, 12)}, "held.wav");
    // No off arrives, so run() releases both notes at the position the last command left, at(10),
    // and adds only the fade.
    EXPECT_EQ(w.samples.size(), at(10) + RELEASE_SAMPLES);
}

TEST(WavSound, FinishTwiceAndDestructorAloneBothCompleteTheFile) {
    ScratchFile f("twice.wav");
    {
        std::unique_ptr<WavSound> s = WavSound::open(f.path());
        ASSERT_NE(s, nullptr);
        fakes::play(*s, {on(1, 0), off(5, 0)});
        s->finish();
        // The second call returns on finished_; joining the writer thread again would throw.
        s->finish();
        // push() drops this because finishing_ is set; no writer is left to empty the queue.
        s->note_on(8, 3); // after the end: ignored
    }
    EXPECT_EQ(fakes::read_wav(f.path()).samples.size(), at(5) + RELEASE_SAMPLES);

    ScratchFile g("dtor.wav");
    {
        std::unique_ptr<WavSound> s = WavSound::open(g.path());
        ASSERT_NE(s, nullptr);
        // Nobody calls finish() here: the end of the block runs the destructor, which does.
        fakes::play(*s, {on(1, 0), off(5, 0)});
    }
    EXPECT_EQ(fakes::read_wav(g.path()).samples.size(), at(5) + RELEASE_SAMPLES);
}

// The file that had the name keeps it, untouched, until the new one is whole: a run that
// dies first leaves it as it was, and nothing else.
TEST(WavSound, TheOldFileStaysUntilTheNewOneIsWhole) {
    ScratchFile f("running.wav");
    { std::ofstream(f.path()) << "the old file"; }
    std::unique_ptr<WavSound> s = WavSound::open(f.path());
    ASSERT_NE(s, nullptr);
    fakes::play(*s, {on(1, 0), off(50, 0)});
    // Time for the writer to render and write, so the next check sees a run in progress. The name
    // changes hands only at the commit inside finish().
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fakes::read_file(f.path()), "the old file");
    s->finish();
    EXPECT_EQ(fakes::read_wav(f.path()).samples.size(), at(50) + RELEASE_SAMPLES);
}

TEST(MakeSound, SettingsPickTheSink) {
    ScratchFile f("factory.WAV");
    ::testing::internal::CaptureStderr();
    std::string error;
    // A null result is no failure by itself; the empty error tells the two apart.
    EXPECT_EQ(make_sound(host::AudioKind::off, "", error), nullptr);
    EXPECT_EQ(error, "");
    std::unique_ptr<Sound> s = make_sound(host::AudioKind::wav, f.path(), error);
    EXPECT_NE(dynamic_cast<WavSound*>(s.get()), nullptr);
    EXPECT_EQ(error, "");
    // Destroying the sink completes the file, so this comes before both checks below. No note was
    // played: this is the file without samples whose RIFF size true_riff_size() looks after.
    s.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fakes::read_wav(f.path()).ok);
}

// What cannot hold a WAV file is refused at once, in our words, and never waited for.
TEST(MakeSound, WavFileThatCannotBeCreatedIsARefusal) {
    ScratchFile fifo("fifo.wav"), dir("dir.wav");
    // An ordinary blocking open for writing would hang on a FIFO without a reader.
    ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path().c_str(), 0700), 0);
    struct {
        std::string path, reason;
    } cases[] = {
        {"/nonexistent-directory/out.wav", "No such file or directory"},
        {fifo.path(), "a FIFO that nobody reads"},
        {dir.path(), "Is a directory"},
        {"/dev/null/x.wav", "Not a directory"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        std::string error;
        std::unique_ptr<Sound> s = make_sound(host::AudioKind::wav, c.path, error);
        // The reason comes back in error alone; printing it is left to the caller.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.path;
        EXPECT_EQ(s, nullptr) << c.path;
        EXPECT_EQ(error, "cannot create the sound file \"" + c.path + "\": " + c.reason);
    }
    rmdir(dir.path().c_str());
}

// The format decision itself: a file that outgrows 4 GiB gets an RF64 header with the true
// sizes; one that stays smaller is plain RIFF/WAVE. Written through a sink that keeps only
// the header, so no 4 GiB reach the disk.
struct HeaderOnlySink {
    // The header must fit in this much; bytes beyond it are counted but not kept.
    static constexpr std::size_t KEEP = 4096;
    unsigned char head[KEEP] = {};
    sf_count_t pos = 0, len = 0;

    // The lambdas capture nothing, so they convert to the C function pointers libsndfile takes;
    // the sink itself arrives as the user pointer.
    static SF_VIRTUAL_IO io() {
        SF_VIRTUAL_IO v{};
        v.get_filelen = [](void* u) { return self(u).len; };
        v.seek = [](sf_count_t off, int whence, void* u) {
            auto& s = self(u);
            s.pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? s.pos + off : s.len + off;
            return s.pos;
        };
        // Positions past KEEP read as zero, and a read at the end of the file comes back short.
        v.read = [](void* p, sf_count_t n, void* u) {
            auto& s = self(u);
            sf_count_t got = 0;
            for (; got < n && s.pos < s.len; ++got, ++s.pos)
                static_cast<unsigned char*>(p)[got] =
                    s.pos < static_cast<sf_count_t>(KEEP) ? s.head[s.pos] : 0;
            return got;
        };
        v.write = [](const void* p, sf_count_t n, void* u) {
            auto& s = self(u);
            for (sf_count_t i = 0; i < n && s.pos + i < static_cast<sf_count_t>(KEEP); ++i)
                s.head[s.pos + i] = static_cast<const unsigned char*>(p)[i];
            // The position moves by all of n, kept or not, so the library sees a full write and
            // true file lengths.
            s.pos += n;
            // Going back to rewrite the header must not shorten the file.
            if (s.pos > s.len) s.len = s.pos;
            return n;
        };
        v.tell = [](void* u) { return self(u).pos; };
        return v;
    }
    static HeaderOnlySink& self(void* u) { return *static_cast<HeaderOnlySink*>(u); }
    // Little-endian: D0 07 00 00 gives 2000. The top byte is widened to unsigned before the shift,
    // which keeps it out of an int's sign bit.
    std::uint32_t u32(std::size_t at) const {
        return head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
               static_cast<std::uint32_t>(head[at + 3]) << 24;
    }
    std::uint64_t u64(std::size_t at) const { return u32(at) | std::uint64_t{u32(at + 4)} << 32; }
    std::string tag(std::size_t at) const { return std::string(head + at, head + at + 4); }
    // Where the chunk with this tag starts, after the 12-byte file header.
    std::size_t chunk(const std::string& t) const {
        // A chunk takes 8 bytes of tag and size plus its body, padded to an even length: a size of
        // 5 advances 14. A return of 0 means not found, as no chunk starts before 12.
        for (std::size_t at = 12; at + 8 <= KEEP; at += 8 + ((u32(at + 4) + 1) & ~1u))
            if (tag(at) == t) return at;
        return 0;
    }
};

// A failed ASSERT leaves only this function, which must return void for it; the calling test
// carries on.
void write_silence(HeaderOnlySink& sink, std::uint64_t samples) {
    SF_VIRTUAL_IO io = HeaderOnlySink::io();
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = wav_format();
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_TRUE(wav_prepare(f));
    // Static, so that 2 MiB of zeros stay off the stack.
    static std::int16_t zeros[1 << 20];
    for (std::uint64_t left = samples; left > 0;) {
        // The last block may be short: 2^31 + 12345 samples take 2048 full blocks and one of
        // 12345.
        sf_count_t n = static_cast<sf_count_t>(left < std::size(zeros) ? left : std::size(zeros));
        ASSERT_EQ(sf_write_short(f, zeros, n), n);
        left -= static_cast<std::uint64_t>(n);
    }
    // Closing settles the header's sizes, so callers inspect the sink only afterwards.
    ASSERT_EQ(sf_close(f), 0);
}

TEST(WavFormat, OutgrowingFourGibibytesGivesAnRf64HeaderWithTheTrueSizes) {
    auto small = std::make_unique<HeaderOnlySink>();
    write_silence(*small, 1000);
    EXPECT_EQ(small->tag(0), "RIFF");
    EXPECT_EQ(small->tag(8), "WAVE");
    // The RIFF size leaves out its own tag and size field, 8 bytes.
    EXPECT_EQ(small->u32(4), small->len - 8);
    std::size_t data = small->chunk("data");
    ASSERT_NE(data, 0u);
    EXPECT_EQ(small->u32(data + 4), 2000u);
    EXPECT_EQ(static_cast<sf_count_t>(data + 8 + 2000), small->len);

    // At two bytes a sample the data is 2^32 + 24,690 bytes; a 32-bit size would wrap to 24,690.
    const std::uint64_t samples = (std::uint64_t{1} << 31) + 12345; // 4 GiB and a bit
    auto big = std::make_unique<HeaderOnlySink>();
    write_silence(*big, samples);
    EXPECT_EQ(big->tag(0), "RF64");
    EXPECT_EQ(big->u32(4), 0xFFFFFFFFu); // the sizes are in the ds64 chunk
    EXPECT_EQ(big->tag(8), "WAVE");
    // With ds64 at 12, its body starts at 20 and holds the 64-bit values read below, 8 bytes
    // apart.
    ASSERT_EQ(big->tag(12), "ds64");
    std::size_t bdata = big->chunk("data");
    ASSERT_NE(bdata, 0u);
    EXPECT_EQ(big->u64(20), static_cast<std::uint64_t>(big->len) - 8); // RIFF size
    EXPECT_EQ(big->u64(28), 2 * samples);                              // data size
    EXPECT_EQ(big->u64(36), samples);                                  // sample count
    // The data chunk comes last, so its end is the end of the file.
    EXPECT_EQ(static_cast<std::uint64_t>(big->len), bdata + 8 + 2 * samples);
}

} // namespace
} // namespace device
