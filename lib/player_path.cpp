// The player's path for one piece: each call takes the piece through a player of its own
// (core::Shell) on a machine of its own (lib/piece_machine.h), so nothing is shared
// between calls and nothing needs a lock.
#include "lib/player_path.h"

#include "device/emulated_device.h"
#include "lib/piece_machine.h"
#include "lib/playing.h"
#include "lib/voice_events.h"
#include "shell/shell.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qvlib {

namespace {

using core::Shell;

// A player on a capturing console, and nothing else yet; every player starts as the
// program's static one does.
struct Player {
    std::unique_ptr<Shell> core = std::make_unique<Shell>();
    Capture capture;
    Player() { core->the_console = &capture; }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
};

// The piece built as the loader builds it, its messages captured.
Build build_on(Player& p, const void* bytes, std::size_t size, int debug) {
    Shell& c = *p.core;
    Build b;
    // The loader refuses a file that fills its buffer.
    if (size >= core::MUSIC_BUF_SIZE) {
        c.out_printf("%s\n", core::TOO_LARGE_MESSAGE);
        c.out_flush();
        b.messages = std::move(p.capture.out);
        return b;
    }
    if (size > 0) std::memcpy(c.music_buf, bytes, size);
    b.rc = c.parse_music(c.music_buf, static_cast<std::int16_t>(size),
                         static_cast<std::int16_t>(debug));
    c.out_flush();
    if (b.rc == 0) {
        b.score = score_copy(c);
        b.length_ticks = c.score_ticks();
        const std::size_t listed = p.capture.out.size();
        b.events = voice_events(c, b.score);
        c.out_flush();
        // The voices merged alone print nothing worth keeping; the table is put back as built.
        p.capture.out.resize(listed);
        std::copy(b.score.begin(), b.score.end(), c.score);
    }
    b.messages = std::move(p.capture.out);
    p.capture.out.clear();
    return b;
}

// play_file(name) with these files, into a device that keeps its commands.
Play play_through(Player& p, platform::Files* files, const char* name, const Device& dev,
                  bool for_a_break) {
    Shell& c = *p.core;
    Play r;
    StepTicks ticks(dev.usec);
    Recorder recorder;
    c.the_files = files;
    c.the_ticks = &ticks;
    {
        device::EmulatedDevice device(dev.mode, dev.late_reads, &recorder, dev.log_path, &ticks);
        r.log_error = device.log_error();
        c.the_port = &device;
        Playing playing{&ticks, &device, &c};
        if (for_a_break) playing_begins(playing);
        const std::uint32_t before = c.piece_guidance;
        c.play_file(name);
        c.out_flush();
        const std::uint32_t guidance = c.piece_guidance - before;
        if (for_a_break) playing_ends(playing);
        c.the_port = nullptr;
        r.hs_error = c.hs_error.load();
        r.played = ticks.ticks() > 0 && r.hs_error == 0;
        device.flush_log();
        r.log_failed = device.log_failed();
        r.commands = std::move(recorder.commands);
        r.output = std::move(p.capture.out);
        r.messages = r.output;
        if (guidance > 0) {
            std::size_t at = r.messages.find(core::PLAYING_LINE);
            if (at != std::string::npos) r.messages.erase(at, sizeof core::PLAYING_LINE - 1);
        }
    }
    c.the_ticks = nullptr;
    c.the_files = nullptr;
    return r;
}

} // namespace

Build build(const void* bytes, std::size_t size, int debug) {
    Player p;
    return build_on(p, bytes, size, debug);
}

std::string score_listing(const std::vector<std::uint8_t>& s) {
    Player p;
    Shell& c = *p.core;
    std::fill(c.score, c.score + core::SCORE_SIZE, core::END_BYTE);
    std::copy(s.begin(),
              s.begin() +
                  static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.size(), core::SCORE_SIZE)),
              c.score);
    c.show_score();
    return std::move(p.capture.out);
}

Play play(const void* bytes, std::size_t size, const Device& dev) {
    Player p;
    // Built once on its own for what the piece keeps (the table is counted down as it
    // plays); the builder gives the same every time.
    Build b = build_on(p, bytes, size, 0);
    OneFile file(bytes, size);
    Play r = play_through(p, &file, "", dev, false);
    r.build = std::move(b);
    return r;
}

Play play_named(platform::Files& files, const char* name, const Device& dev) {
    Player p;
    return play_through(p, &files, name, dev, true);
}

} // namespace qvlib
