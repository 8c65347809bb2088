#include "audio/live_sound.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/sound_factory.h"
#include "testing/wav_render.h"

namespace audio {
namespace {

using fakes::at;
using fakes::first_nonzero;
using fakes::off;
using fakes::on;
using fakes::render_wav;
using fakes::ScratchFile;

constexpr std::size_t CALLBACK = 512;

// Stands in for the audio output: calls the engine one buffer at a time, handing it the
// commands whose wall-clock moment (in samples of the output's clock) has come.
struct Output {
    LiveEngine engine;
    std::vector<std::int16_t> out;

    void callback() {
        out.resize(out.size() + CALLBACK);
        engine.render(out.data() + out.size() - CALLBACK, CALLBACK);
    }
    void run_until(std::uint64_t sample) {
        while (engine.clock() < sample) {
            callback();
        }
    }
    void push(const device::ToneCommand& c) { engine.push(c.tick, c.pitch, c.on != 0); }
    // Ends the run; true when everything faded in time.
    bool finish(std::uint64_t within) {
        engine.request_finish();
        std::uint64_t limit = engine.clock() + within;
        while (!engine.finished() && engine.clock() < limit) {
            callback();
        }
        return engine.finished();
    }
};

std::vector<device::ToneCommand> tune(std::uint32_t first_tick) {
    std::vector<device::ToneCommand> t;
    const int pitches[] = {0, 4, 7, 12, 7, 4};
    for (std::uint32_t i = 0; i < 6; ++i) {
        std::uint32_t tick = first_tick + 5 * i;
        t.push_back(on(tick, pitches[i]));
        t.push_back(off(tick + 4, pitches[i]));
    }
    t.push_back(on(first_tick + 2, -12));
    t.push_back(off(first_tick + 28, -12));
    std::stable_sort(
        t.begin(), t.end(),
        [](const device::ToneCommand& a, const device::ToneCommand& b) { return a.tick < b.tick; });
    return t;
}

// Plays the commands in real time as a tick thread would, late by a changing amount
// below the latency, from the output's sample 'start' on. Returns where the output's
// clock stood when the first command arrived.
std::uint64_t play_paced(Output& o, const std::vector<device::ToneCommand>& cmds,
                         std::uint64_t start, std::uint64_t first_sample) {
    std::uint32_t jitter = 12345;
    std::uint64_t first_arrival = 0;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        jitter = jitter * 1103515245u + 12345u;
        std::uint64_t due = start + at(cmds[i].tick) - first_sample + (jitter >> 16) % 1200;
        o.run_until(due);
        if (i == 0) {
            first_arrival = o.engine.clock();
        }
        o.push(cmds[i]);
    }
    return first_arrival;
}

// live[k + shift] == wav[k] for k in [from, to).
void expect_placed(const std::vector<std::int16_t>& live, const std::vector<std::int16_t>& wav,
                   std::size_t from, std::size_t to, std::int64_t shift) {
    ASSERT_LE(static_cast<std::int64_t>(to) + shift, static_cast<std::int64_t>(live.size()));
    ASSERT_GE(static_cast<std::int64_t>(from) + shift, 0);
    for (std::size_t k = from; k < to; ++k) {
        ASSERT_EQ(live[static_cast<std::size_t>(static_cast<std::int64_t>(k) + shift)], wav[k])
            << "wav sample " << k << ", shifted by " << shift;
    }
}

std::int64_t signed_(std::uint64_t v) {
    return static_cast<std::int64_t>(v);
}

TEST(LiveEngine, PacedStreamIsTheWavFileShiftedByTheLatency) {
    std::vector<device::ToneCommand> piece = tune(40);
    fakes::WavData wav = render_wav(piece, "paced-live.wav");
    ASSERT_TRUE(wav.ok);

    Output o;
    o.run_until(3000);
    std::uint64_t arrival = play_paced(o, piece, 3000, at(40));
    ASSERT_TRUE(o.finish(device::SAMPLE_RATE));
    // The first command sounds LATENCY after it arrived; the rest keep their tick spacing.
    std::int64_t shift = signed_(arrival + LiveEngine::LATENCY) - signed_(at(40));
    EXPECT_EQ(first_nonzero(o.out), arrival + LiveEngine::LATENCY);
    expect_placed(o.out, wav.samples, at(40), wav.samples.size(), shift);
    EXPECT_EQ(first_nonzero(o.out, static_cast<std::size_t>(signed_(wav.samples.size()) + shift)),
              o.out.size());
}

TEST(LiveEngine, CommandsAfterAPauseOfTheTicksAreAnchoredAnew) {
    std::vector<device::ToneCommand> first = tune(1);
    std::vector<device::ToneCommand> second = tune(40); // the ticks carry on where they stopped
    std::vector<device::ToneCommand> both = first;
    both.insert(both.end(), second.begin(), second.end());
    fakes::WavData wav = render_wav(both, "gap-live.wav");
    ASSERT_TRUE(wav.ok);

    Output o;
    std::uint64_t arrival1 = play_paced(o, first, 0, 0);
    std::uint64_t pause_ends = o.engine.clock() + 2 * device::SAMPLE_RATE;
    std::uint64_t arrival2 = play_paced(o, second, pause_ends, at(40));
    ASSERT_TRUE(o.finish(device::SAMPLE_RATE));

    std::int64_t shift1 = signed_(arrival1 + LiveEngine::LATENCY);
    std::int64_t shift2 = signed_(arrival2 + LiveEngine::LATENCY) - signed_(at(40));
    expect_placed(o.out, wav.samples, 0, at(40), shift1);
    expect_placed(o.out, wav.samples, at(40), wav.samples.size(), shift2);
    // Nothing sounds in the pause.
    EXPECT_EQ(first_nonzero(o.out, static_cast<std::size_t>(signed_(at(40)) + shift1)),
              static_cast<std::size_t>(signed_(at(40)) + shift2));
}

TEST(LiveEngine, StreamFasterThanRealTimeIsHeldWithinALeadAndEnds) {
    // Ten seconds of music taken at once, as the fast clock delivers it.
    std::vector<device::ToneCommand> piece;
    for (std::uint32_t i = 0; i < 150; ++i) {
        piece.push_back(on(1 + 5 * i, static_cast<int>(i % 24)));
        piece.push_back(off(5 + 5 * i, static_cast<int>(i % 24)));
    }
    fakes::WavData wav = render_wav(piece, "fast-live.wav");
    ASSERT_TRUE(wav.ok);

    Output o;
    for (const device::ToneCommand& c : piece) {
        o.push(c);
    }
    ASSERT_TRUE(o.finish(5 * device::SAMPLE_RATE));
    EXPECT_EQ(o.engine.lost(), 0u);
    std::size_t bound =
        LiveEngine::LATENCY + LiveEngine::MAX_LEAD + device::RELEASE_SAMPLES + CALLBACK;
    EXPECT_LE(o.out.size(), bound);
    // Up to the last command within the lead it is played as it is in the file; the
    // commands beyond it are pulled back onto that one.
    std::size_t within = 0;
    for (const device::ToneCommand& c : piece) {
        if (at(c.tick) <= LiveEngine::MAX_LEAD) {
            within = at(c.tick);
        }
    }
    expect_placed(o.out, wav.samples, 0, within, LiveEngine::LATENCY);
}

TEST(LiveEngine, FinishPlaysWhatIsQueuedThenFadesHeldNotes) {
    Output o;
    o.push(on(1, 0));
    o.push(on(30, 4)); // still ahead when the run ends
    o.callback();
    EXPECT_FALSE(o.engine.finished());
    ASSERT_TRUE(o.finish(device::SAMPLE_RATE));
    std::size_t last = LiveEngine::LATENCY + at(30) + device::RELEASE_SAMPLES;
    EXPECT_GT(o.out.size(), last - CALLBACK);
    EXPECT_LE(o.out.size(), last + CALLBACK);
    EXPECT_EQ(first_nonzero(o.out, last), o.out.size());
    o.callback();
    EXPECT_EQ(first_nonzero(o.out, last), o.out.size());
}

TEST(LiveEngine, FullQueueCountsWhatItTurnsAway) {
    Output o;
    for (std::size_t i = 0; i < LiveEngine::QUEUE_SIZE + 10; ++i) {
        o.push(on(1, 0));
    }
    EXPECT_EQ(o.engine.lost(), 10u);
}

class LiveOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* d = std::getenv("SDL_AUDIODRIVER");
        saved_ = d != nullptr ? d : "";
        had_ = d != nullptr;
    }
    void TearDown() override {
        if (had_) {
            setenv("SDL_AUDIODRIVER", saved_.c_str(), 1);
        } else {
            unsetenv("SDL_AUDIODRIVER");
        }
    }

  private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(LiveOutput, DiskDriverGetsTheWavSamplesShiftedByTheLatency) {
    ScratchFile raw("live.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.path().c_str(), 1);
    std::vector<device::ToneCommand> piece = tune(1);
    fakes::WavData wav = render_wav(piece, "live.wav");
    ASSERT_TRUE(wav.ok);

    ::testing::internal::CaptureStderr();
    std::unique_ptr<LiveSound> s = LiveSound::open();
    ASSERT_NE(s, nullptr) << ::testing::internal::GetCapturedStderr();
    int buffer = s->buffer_samples();
    fakes::play(*s, piece);
    s->finish();
    s.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    std::vector<std::int16_t> live = fakes::read_raw(raw.path());
    std::size_t begin = first_nonzero(live);
    ASSERT_LT(begin, live.size());
    std::size_t shift = begin - first_nonzero(wav.samples);
    ASSERT_GE(shift, LiveEngine::LATENCY);
    EXPECT_EQ((shift - LiveEngine::LATENCY) % static_cast<std::size_t>(buffer), 0u);
    expect_placed(live, wav.samples, 0, wav.samples.size(), shift);
    EXPECT_EQ(first_nonzero(live, wav.samples.size() + shift), live.size());
}

// Paused for a stop of the program (Ctrl-Z), the output takes no samples: the clock that
// the commands are placed on stands still, and goes on after.
TEST_F(LiveOutput, PauseHoldsTheSampleClock) {
    ScratchFile raw("paused.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.path().c_str(), 1);
    std::unique_ptr<LiveSound> s = LiveSound::open();
    ASSERT_NE(s, nullptr);
    auto wait_clock = [&](std::uint64_t past) {
        for (int i = 0; i < 400 && s->engine().clock() <= past; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return s->engine().clock();
    };
    wait_clock(0);
    s->pause(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a callback under way ends
    std::uint64_t held = s->engine().clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s->engine().clock(), held);
    s->pause(false);
    EXPECT_GT(wait_clock(held), held);
    s->finish();
    s->pause(true); // after the end: nothing to hold, and no harm
}

TEST_F(LiveOutput, NoOutputIsOneLineAndSilence) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ::testing::internal::CaptureStderr();
    std::string e1, e2;
    std::unique_ptr<device::Sound> s = make_sound(SoundKind::live, "", e1);
    std::unique_ptr<device::Sound> t = make_sound(SoundKind::live, "", e2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e1 + e2, ""); // not a refusal: the device plays silently
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), err.substr(err.find('\n') + 1))
        << "the same one line each time: " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_NE(err.find("no audio output"), std::string::npos) << err;
}

} // namespace
} // namespace audio
