// Live output proved against a real sound server: PulseAudio with a null sink, the
// program playing a piece on the real clock through SDL's pulseaudio driver, the sink's
// monitor recorded with parec. The recording holds the piece's WAV render: the same
// notes, none dropped or doubled, each at the render's onset plus one latency.
#include "testing/helpers.h"
#include "tests/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/wait.h>

#include "testing/sound.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;
constexpr std::size_t LATENCY_SPREAD = RATE * 2 / 1000; // 2 ms
constexpr double LEVEL_DB = 0.5;

// A helper program of the test, started with env added to a small clean environment.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const fs::path& out, const fs::path& err) {
        pid_ = fork();
        if (pid_ != 0) return;
        std::vector<std::string> e = {"PATH=/usr/bin:/bin"};
        e.insert(e.end(), env.begin(), env.end());
        std::vector<char*> a, ev;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        for (const std::string& s : e)
            ev.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ev.push_back(nullptr);
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out.c_str(), "w", stdout) ||
            !std::freopen(err.c_str(), "w", stderr))
            _exit(126);
        execve(("/usr/bin/" + argv[0]).c_str(), a.data(), ev.data());
        _exit(127);
    }
    ~Child() { stop(SIGKILL); }
    bool started() const { return pid_ > 0; }
    // Sends sig and waits up to three seconds, then kills; true when it ended by itself
    // or by sig.
    bool stop(int sig) {
        if (pid_ > 0) kill(pid_, sig);
        return wait_end(3);
    }
    // Waits up to the seconds for it to end, then kills; true when it ended by itself.
    bool wait_end(int seconds) {
        if (pid_ <= 0) return true;
        for (int i = 0; i < seconds * 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
    }

  private:
    pid_t pid_ = -1;
};

// Where each note begins: the first sample that sounds after at least 10 ms of silence.
std::vector<std::size_t> onsets(const std::vector<std::int16_t>& s) {
    constexpr int FLOOR = 100;
    constexpr std::size_t QUIET = RATE / 100;
    std::vector<std::size_t> o;
    std::size_t quiet = QUIET;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::abs(static_cast<int>(s[i])) < FLOOR) {
            ++quiet;
            continue;
        }
        if (quiet >= QUIET) o.push_back(i);
        quiet = 0;
    }
    return o;
}

double level_db(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n && i < s.size(); ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return 10 * std::log10(sum / static_cast<double>(n) + 1e-9);
}

// What one live run through the server shows against the render; empty when it matches.
std::string compare(const std::vector<std::int16_t>& render,
                    const std::vector<std::int16_t>& recording) {
    std::vector<std::size_t> want = onsets(render), got = onsets(recording);
    if (want.empty()) return "the render holds no notes";
    if (got.size() != want.size())
        return std::to_string(want.size()) + " notes rendered, " + std::to_string(got.size()) +
               " recorded";
    std::string why;
    std::size_t lo = SIZE_MAX, hi = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (got[k] < want[k]) return "note " + std::to_string(k) + " came before its render";
        lo = std::min(lo, got[k] - want[k]);
        hi = std::max(hi, got[k] - want[k]);
        // A note's level, measured past its attack over 40 ms.
        double d = level_db(recording, got[k] + 400, RATE / 25) -
                   level_db(render, want[k] + 400, RATE / 25);
        if (std::fabs(d) > LEVEL_DB && why.empty())
            why = "note " + std::to_string(k) + " is " + std::to_string(d) + " dB off";
    }
    if (hi - lo > LATENCY_SPREAD)
        why += " latency from " + std::to_string(lo) + " to " + std::to_string(hi) + " samples";
    return why;
}

class LiveThroughPulseAudio : public qvtest::ScratchTest {
  protected:
    void SetUp() override { example("SCALE.MUS"); }

    // The server's own settings, kept in the scratch directory.
    std::vector<std::string> server_env() const {
        return {"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                "XDG_CONFIG_HOME=" + dir.string(), "PULSE_SERVER=unix:" + socket().string()};
    }
    fs::path socket() const { return dir / "native"; }
};

TEST_F(LiveThroughPulseAudio, RecordingIsTheRenderAfterOneLatency) {
    qvtest::Run render =
        qvtest::run_program(dir, "", {}, {"--render", "SCALE.MUS", "-o", "render.wav"});
    ASSERT_EQ(render.status, 0) << render.err;
    fakes::WavData wav = fakes::read_wav((dir / "render.wav").string());
    ASSERT_TRUE(wav.ok);

    // As root the server runs only with -n and the modules named; it warns that it is root.
    Child server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--log-target=stderr", "-L", "module-null-sink sink_name=qv rate=44100", "-L",
                  "module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()},
                 server_env(), dir / "server.out", dir / "server.err");
    ASSERT_TRUE(server.started());
    for (int i = 0; i < 500 && !fs::exists(socket()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket())) << fakes::read_file(dir / "server.err");
    // A server that has just started drops about the first second of any client.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // A busy machine can starve the server or the output thread for a moment (the
    // server then plays silence, and what follows comes that much later); a fault of the
    // program shows in every attempt. A sound server without real-time priority on a
    // starved machine is not a fault of ours: an attempt that does not match is followed
    // by the server playing the render itself (paplay), recorded the same way, and when
    // the server cannot play even that in time the attempt is the machine's, not ours.
    // In the sanitizer build: the client library's own block is not the program's leak.
    const std::string suppressions = fakes::source_path("tests/lsan_sound_server.supp").string();
    auto recorded = [&](const std::string& name, const std::function<void()>& play) {
        fs::path raw = dir / (name + ".raw");
        Child recorder({"parec", "-d", "qv.monitor", "--raw", "--format=s16le", "--rate=44100",
                        "--channels=1"},
                       server_env(), raw, dir / "parec.err");
        EXPECT_TRUE(recorder.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        play();
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the last note reaches the sink
        recorder.stop(SIGINT);
        return fakes::read_raw(raw.string());
    };
    // The server's own run plays the render after half a second of silence: a stream's
    // first moments may be lost while it starts, and the first note begins at once.
    {
        SF_INFO info{};
        info.samplerate = RATE;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((dir / "control.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<std::int16_t> samples(RATE / 2, 0);
        samples.insert(samples.end(), wav.samples.begin(), wav.samples.end());
        const auto n = static_cast<sf_count_t>(samples.size());
        EXPECT_EQ(sf_write_short(f, samples.data(), n), n);
        sf_close(f);
    }
    std::vector<std::string> ours, servers;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string n = std::to_string(attempt);
        std::vector<std::int16_t> live = recorded("live" + n, [&] {
            std::vector<std::string> env = server_env();
            env.insert(env.end(),
                       {"QUORVELANDINE_CLOCK=real", "QUORVELANDINE_AUDIO=auto",
                        "SDL_AUDIODRIVER=pulseaudio",
                        "LSAN_OPTIONS=print_suppressions=0:suppressions=" + suppressions});
            qvtest::Run run = qvtest::run_program(dir, "a", env);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
        });
        std::string why = compare(wav.samples, live);
        if (why.empty()) {
            for (const std::string& f : ours)
                std::printf("an attempt before did not match:%s\n", f.c_str());
            return;
        }
        std::vector<std::int16_t> control = recorded("server" + n, [&] {
            Child player({"paplay", "-d", "qv", (dir / "control.wav").string()}, server_env(),
                         dir / "paplay.out", dir / "paplay.err");
            EXPECT_TRUE(player.started());
            EXPECT_TRUE(player.wait_end(30)) << fakes::read_file(dir / "paplay.err");
        });
        std::string server_why = compare(wav.samples, control);
        (server_why.empty() ? ours : servers)
            .push_back(why + (server_why.empty()
                                  ? ""
                                  : " (the server playing the render itself:" + server_why + ")"));
    }
    std::string all;
    for (const std::string& f : ours)
        all += "\n  " + f;
    for (const std::string& f : servers)
        all += "\n  " + f;
    if (ours.empty())
        GTEST_SKIP() << "the sound server could not keep time on this machine, even playing the "
                        "render itself:"
                     << all;
    ADD_FAILURE() << "no live run matched the render, though the server kept time:" << all;
}

} // namespace
