#include "lib/player_path.h"

#include "builder/arrange.h"
#include "builder/merge.h"
#include "builder/parser.h"
#include "builder/score.h"
#include "device/emulated_device.h"
#include "platform/device_protocol.h"
#include "platform/platform.h"
#include "player/link.h"
#include "player/sequencer.h"
#include "shell/shell.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace qvlib {

using namespace core;

namespace {

std::mutex the_lock; // over the builder's and the player's globals, and the machine's objects

// Collects what the player writes; every key it asks for is a space (so a listing shows
// what it offers on request) and none is ever waiting (so nothing cuts a piece short).
class Capture : public platform::Console {
  public:
    std::string out;
    void write(const char* b, std::size_t n) override { out.append(b, n); }
    int read_key() override { return ' '; }
    bool key_waiting() override { return false; }
};

// The piece's bytes as the one file there is.
class OneFile : public platform::Files {
  public:
    OneFile(const void* bytes, std::size_t size)
        : bytes_(static_cast<const std::uint8_t*>(bytes)), size_(size) {}
    int open(const char*) override {
        at_ = 0;
        return 0;
    }
    int read(int, std::uint8_t* buf, int n) override {
        std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n < 0 ? 0 : n), size_ - at_);
        if (k > 0) std::memcpy(buf, bytes_ + at_, k);
        at_ += k;
        return static_cast<int>(k);
    }
    void close(int) override {}

  private:
    const std::uint8_t* bytes_;
    std::size_t size_, at_ = 0;
};

// A tick clock of the piece's own: a tick whenever the player waits for one while the
// handler is hooked, so a piece plays in no time and every run gives the same ticks. A
// break may stop it from another thread (shutdown), after which no tick runs.
class StepTicks : public platform::TickSource {
  public:
    explicit StepTicks(std::uint64_t (*usec)()) : usec_(usec) {}
    void start(platform::TickHandler h, platform::BusyTest) override {
        std::lock_guard<std::recursive_mutex> l(m_);
        handler_ = h;
    }
    void stop() override {
        std::lock_guard<std::recursive_mutex> l(m_);
        handler_ = nullptr;
    }
    void wait(int) override {
        std::lock_guard<std::recursive_mutex> l(m_);
        if (!handler_ || down_) return;
        if (usec_) began_ = usec_();
        ++count_;
        handler_();
    }
    std::uint32_t ticks() const override { return count_.load(); }
    void hold() override { m_.lock(); }
    void release() override { m_.unlock(); }
    std::uint64_t tick_began_usec() const override { return began_.load(); }
    // Waits for a tick being run; none runs after it. What is sent from then on (a
    // break's switch-off) belongs to the tick after the last one, as on a running clock.
    void shutdown() {
        std::lock_guard<std::recursive_mutex> l(m_);
        down_ = true;
        if (usec_) began_ = usec_();
        ++count_;
    }

  private:
    std::recursive_mutex m_;
    platform::TickHandler handler_ = nullptr;
    bool down_ = false;
    std::atomic<std::uint32_t> count_{0}; // read by the log's writer
    std::atomic<std::uint64_t> began_{0};
    std::uint64_t (*const usec_)();
};

// The piece playing now, for a break: set and cleared under its own lock, which a break
// holds while it winds the piece down.
std::mutex playing_lock;
StepTicks* playing_ticks = nullptr;
device::EmulatedDevice* playing_device = nullptr;

// The device's tone commands, kept.
class Recorder : public device::Sound {
  public:
    std::vector<device::ToneCommand> commands;
    void note_on(std::uint32_t tick, std::int8_t pitch) override {
        commands.push_back({tick, pitch, 1});
    }
    void note_off(std::uint32_t tick, std::int8_t pitch) override {
        commands.push_back({tick, pitch, 0});
    }
    void finish() override {}
};

// The machine the player sees while one piece is taken through: this console, these
// files and this tick source, the debugging switch as asked; what was there before is
// put back after, the output written so far flushed to whom it was for.
class Installed {
  public:
    Installed(platform::Console* console, platform::Files* files, platform::TickSource* ticks,
              int debug)
        : console_(platform::console()), files_(platform::files()), ticks_(platform::tick_source()),
          port_(platform::port()), debugging_(debugging) {
        platform::out_flush();
        platform::set_console(console);
        platform::set_files(files);
        platform::set_tick_source(ticks);
        debugging = static_cast<std::uint8_t>(debug);
    }
    ~Installed() {
        platform::out_flush();
        platform::set_console(console_);
        platform::set_files(files_);
        platform::set_tick_source(ticks_);
        platform::set_port(port_);
        debugging = debugging_;
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

  private:
    platform::Console* console_;
    platform::Files* files_;
    platform::TickSource* ticks_;
    platform::Port* port_;
    std::uint8_t debugging_;
};

std::vector<std::uint8_t> score_copy() {
    int p = 0;
    while (p < SCORE_SIZE) {
        const ScoreGroup g = score_group(score, SCORE_SIZE, p);
        if (g.last) break;
        p = g.next();
    }
    const int end = std::min(p + 1, SCORE_SIZE); // the end mark itself
    return std::vector<std::uint8_t>(score, score + end);
}

// Calls f(tick, first, end) for every group of the table that holds events: its playing
// tick and the index of its first whole pair and one past its last.
template <class F> void each_group_with_events(const std::vector<std::uint8_t>& s, F f) {
    TimedGroups groups(s.data(), static_cast<int>(s.size()));
    for (TimedGroup g; groups.next(g);)
        if (g.end > g.first)
            f(g.tick, static_cast<std::size_t>(g.first), static_cast<std::size_t>(g.end));
}

struct Group {
    std::uint32_t tick;
    std::size_t first, end;
};

// Every group of the table that holds events by its merger time: each group costs its
// delay plus one tick, so the n-th group with events stands at merger time (tick - n).
std::map<std::uint32_t, Group> by_merger_time(const std::vector<std::uint8_t>& s) {
    std::map<std::uint32_t, Group> out;
    std::uint32_t n = 0;
    each_group_with_events(s, [&](std::uint32_t tick, std::size_t first, std::size_t end) {
        out[tick - ++n] = {tick, first, end};
    });
    return out;
}

std::vector<VoiceEvent> voice_events(const std::vector<std::uint8_t>& whole) {
    const auto group_at = by_merger_time(whole);
    // The whole table's pairs already given to a voice: where two voices send the same
    // pair in one group, each gets one of them.
    std::vector<bool> taken(whole.size(), false);
    std::int16_t start[VOICES], last[VOICES];
    std::vector<VoiceEvent> out;
    for (int v = 0; v < VOICES; ++v) {
        for (int u = 0; u < VOICES; ++u) {
            start[u] = u == v ? voice_start[u] : 0;
            last[u] = u == v ? voice_last[u] : -1;
        }
        merge_voices(start, last);
        const std::vector<std::uint8_t> alone = score_copy();
        std::uint32_t n = 0;
        each_group_with_events(alone, [&](std::uint32_t tick, std::size_t first, std::size_t end) {
            auto g = group_at.find(tick - ++n);
            // A group, or a pair of one, that the whole table had no room for is never played.
            if (g == group_at.end()) return;
            for (std::size_t i = first; i < end; i += 2) {
                for (std::size_t k = g->second.first; k < g->second.end; k += 2) {
                    if (taken[k] || whole[k] != alone[i] || whole[k + 1] != alone[i + 1]) continue;
                    taken[k] = true;
                    const std::uint8_t b = alone[i + 1];
                    out.push_back({g->second.tick, static_cast<std::uint8_t>(v),
                                   !(b & platform::NOTE_OFF_BIT),
                                   static_cast<std::int8_t>(sext7(b))});
                    break;
                }
            }
        });
    }
    return out;
}

// Under the lock, with the machine installed.
Build build_here(const void* bytes, std::size_t size, int debug) {
    Build b;
    static std::uint8_t buffer[MUSIC_BUF_SIZE];
    // The loader refuses a file that fills its buffer.
    if (size >= MUSIC_BUF_SIZE) {
        platform::out_printf("%s\n", TOO_LARGE_MESSAGE);
        return b;
    }
    if (size > 0) std::memcpy(buffer, bytes, size);
    b.rc = parse_music(buffer, static_cast<std::int16_t>(size), static_cast<std::int16_t>(debug));
    platform::out_flush();
    if (b.rc != 0) return b;
    b.score = score_copy();
    b.length_ticks = score_ticks();
    std::size_t listed = static_cast<Capture*>(platform::console())->out.size();
    b.events = voice_events(b.score);
    platform::out_flush();
    // The voices merged alone print nothing worth keeping; the table is put back as built.
    static_cast<Capture*>(platform::console())->out.resize(listed);
    std::copy(b.score.begin(), b.score.end(), score);
    return b;
}

// Under the lock: the piece built with its messages captured.
Build build_captured(const void* bytes, std::size_t size, int debug) {
    Capture capture;
    Build b;
    {
        Installed machine(&capture, nullptr, nullptr, debug);
        b = build_here(bytes, size, debug);
    }
    b.messages = std::move(capture.out);
    return b;
}

} // namespace

Build build(const void* bytes, std::size_t size, int debug) {
    std::lock_guard<std::mutex> lock(the_lock);
    return build_captured(bytes, size, debug);
}

std::string score_listing(const std::vector<std::uint8_t>& s) {
    std::lock_guard<std::mutex> lock(the_lock);
    Capture capture;
    {
        Installed machine(&capture, nullptr, nullptr, 1);
        std::fill(score, score + SCORE_SIZE, END_BYTE);
        std::copy(s.begin(),
                  s.begin() +
                      static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), SCORE_SIZE)),
                  score);
        show_score();
    }
    return std::move(capture.out);
}

namespace {

// Under the lock: play_file(name) with these files, into a device that keeps its commands.
Play play_through(platform::Files* files, const char* name, const Device& dev) {
    Play r;
    Capture capture;
    StepTicks ticks(dev.usec);
    Recorder recorder;
    std::uint32_t guidance = 0;
    {
        Installed machine(&capture, files, &ticks, 0);
        // Made once the tick source is in: the device's log asks it for the ticks.
        device::EmulatedDevice device(dev.mode, dev.late_reads, &recorder, dev.log_path);
        r.log_error = device.log_error();
        platform::set_port(&device);
        {
            std::lock_guard<std::mutex> l(playing_lock);
            playing_ticks = &ticks;
            playing_device = &device;
        }
        const std::uint32_t before = piece_guidance;
        play_file(name);
        platform::out_flush();
        guidance = piece_guidance - before;
        {
            std::lock_guard<std::mutex> l(playing_lock);
            playing_ticks = nullptr;
            playing_device = nullptr;
        }
        r.hs_error = hs_error.load();
        r.played = ticks.ticks() > 0 && r.hs_error == 0;
        device.flush_log();
        r.log_failed = device.log_failed();
    }
    r.commands = std::move(recorder.commands);
    r.output = std::move(capture.out);
    r.messages = r.output;
    if (guidance > 0) {
        std::size_t at = r.messages.find(PLAYING_LINE);
        if (at != std::string::npos) r.messages.erase(at, sizeof PLAYING_LINE - 1);
    }
    return r;
}

} // namespace

Play play(const void* bytes, std::size_t size, const Device& dev) {
    std::lock_guard<std::mutex> lock(the_lock);
    // Built once on its own for what the piece keeps (the table is counted down as it
    // plays); the builder gives the same every time.
    Build b = build_captured(bytes, size, 0);
    OneFile file(bytes, size);
    Play r = play_through(&file, "", dev);
    r.build = std::move(b);
    return r;
}

Play play_named(const char* name, const Device& dev) {
    std::lock_guard<std::mutex> lock(the_lock);
    return play_through(platform::files(), name, dev);
}

void wind_down() {
    std::lock_guard<std::mutex> l(playing_lock);
    if (!playing_ticks) return;
    const bool begun = playing_ticks->ticks() > 0;
    playing_ticks->shutdown();
    if (begun) send_all_notes_off();
    playing_device->flush_log();
}

} // namespace qvlib
