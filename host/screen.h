// What a person at a terminal gets on top of the program's bytes: the cursor home with
// every erase of the display, a pause before the first erase while the host's start-up
// messages are on the screen, a progress line while a piece plays, and the screen drawn
// again after the program was stopped. A console that nobody watches passes the bytes
// through untouched.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace host {

// From now on counts what is written to standard error (the host's diagnostics).
// False, with the reason on standard error, when that cannot be arranged.
bool count_diagnostics();
std::uint64_t diagnostics_written();

// The progress line for a piece elapsed ticks into total ticks: both times and a bar; in
// fewer than columns characters when columns is not 0 (the bar goes first), so that it
// never wraps and can be taken back.
std::string progress_line(std::uint32_t elapsed, std::uint32_t total, std::size_t columns = 0);

// What the player for files shows of the piece it plays.
struct PlayerStatus {
    std::string letter;        // its place in the queue: a, b, ... z, aa, ab, ...
    std::string name;          // as given, escaped
    std::uint32_t elapsed = 0; // in the piece's ticks
    std::uint32_t total = 0;   // the piece's length in ticks
    unsigned voices = 0x0F;    // bit v: voice v sounds
    int tempo_percent = 100;   // of the piece's own
    bool repeat = false, paused = false;
};

// "a) NAME  0:12 / 1:31  voices 0-23  tempo 100%  repeat off", and "  paused" while
// paused; in fewer than columns characters when columns is not 0 (the name goes first).
std::string player_status_line(const PlayerStatus& s, std::size_t columns = 0);

// Shows the status line that line(columns) makes, as the progress line is shown (taken
// back before other output, drawn again after a stop), on the terminal that the
// ScreenConsole watches, if there is one; drawn at once when it changed.
void show_status(const std::function<std::string(std::size_t columns)>& line);

// Shows the screen again after the program was stopped and continued: the redraw of the
// ScreenConsole that watches the terminal, if there is one. From any thread, not from a
// signal handler.
void redraw_screen();
// Takes the progress line away, if one is shown, without waiting for the screen: for a
// break, from any thread, so the shell's prompt does not land behind it.
void leave_screen();

class ScreenConsole : public platform::Console {
  public:
    static constexpr const char* ERASE = "\x1b[2J";
    static constexpr const char* HOME = "\x1b[H";
    static constexpr std::int64_t PROGRESS_EVERY_NS = 250'000'000;

    // attended: standard output is a terminal, whose width is asked of tty_fd (-1: not
    // asked). inner must have no wait hook of its own.
    ScreenConsole(Console& inner, bool attended, int tty_fd = -1);
    ~ScreenConsole() override;
    ScreenConsole(const ScreenConsole&) = delete;
    ScreenConsole& operator=(const ScreenConsole&) = delete;

    void write(const char* bytes, std::size_t n) override;
    int read_key() override;
    bool key_waiting() override { return inner_.key_waiting(); }
    int wait_fd() override { return inner_.wait_fd(); }
    bool attended() const override { return attended_; }
    void progress(std::uint32_t elapsed, std::uint32_t total) override;
    // A status line in the progress line's place, drawn at once when it changed.
    void status(const std::function<std::string(std::size_t columns)>& line);

    // Called before a read that may block, so buffered output is on the screen first.
    void before_wait(void (*f)()) { before_wait_ = f; }
    // Shows the current state again: the screen since the last erase and the progress
    // line. For going on after a stop; from any thread, but not from a signal handler.
    void redraw();
    // Takes the progress line away for good, once the screen is free.
    void leave();

  private:
    static constexpr std::size_t KEEP = 64 * 1024; // of the screen, for a redraw

    void pass(const char* bytes, std::size_t n, std::unique_lock<std::mutex>& l);
    void keep(const char* bytes, std::size_t n);
    void clear_progress();
    void show(const std::string& s) { inner_.write(s.data(), s.size()); }
    std::size_t columns() const;             // 0: not known
    void draw_line(const std::string& text); // under mu_

    Console& inner_;
    const bool attended_;
    const int tty_fd_;
    void (*before_wait_)() = nullptr;
    std::mutex mu_;
    std::size_t matched_ = 0;       // bytes of ERASE seen at the end of the output so far
    bool erased_ = false;           // the display was erased at least once
    bool holding_ = false;          // waiting for the key after the start-up messages
    std::string screen_;            // what went out since the last erase
    std::atomic<bool> left_{false}; // read again under mu_ before drawing
    bool progress_shown_ = false;
    std::string progress_text_;
    std::int64_t progress_at_ns_ = 0;
};

} // namespace host
