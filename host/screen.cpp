#include "host/screen.h"

#include "host/tick_thread.h"
#include "platform/tell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace host {

namespace {

std::atomic<std::uint64_t> diagnostics{0};
std::atomic<ScreenConsole*> watching{nullptr};

// The start-up messages, kept until the first box is drawn, so that a redraw during the
// pause after them shows them again.
constexpr std::size_t EARLY_KEEP = 4096;
std::mutex early_mu;
std::string early;
bool early_over = false;

void keep_early(const char* buf, std::size_t n) {
    std::lock_guard<std::mutex> l(early_mu);
    if (early_over) return;
    early.append(buf, std::min(n, EARLY_KEEP - std::min(EARLY_KEEP, early.size())));
}

std::string early_diagnostics(bool over) {
    std::lock_guard<std::mutex> l(early_mu);
    std::string text = early;
    if (over) {
        early_over = true;
        early.clear();
    }
    return text;
}

// All of buf to the standard error descriptor; how much went, when not all of it.
std::size_t write_stderr(const char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(STDERR_FILENO, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

ssize_t counted_write(void*, const char* buf, std::size_t n) {
    if (std::size_t done = write_stderr(buf, n); done < n)
        return done ? static_cast<ssize_t>(done) : -1;
    keep_early(buf, n);
    diagnostics.fetch_add(n, std::memory_order_relaxed);
    return static_cast<ssize_t>(n);
}

std::string clock_text(std::uint64_t ticks) {
    std::uint64_t s = ticks * platform::TIMER_COUNTS_PER_TICK / platform::TIMER_HZ;
    char b[32];
    std::snprintf(b, sizeof b, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
    return b;
}

// As the terminal shows them in the program's mode, which adds no carriage return: every
// newline as CR LF. Not counted, since they were told already.
void write_lines_to_stderr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    // Where the screen is gone the messages were told once already: nothing more to do.
    write_stderr(out.data(), out.size());
}

} // namespace

bool count_diagnostics() {
    cookie_io_functions_t io{};
    io.write = counted_write;
    FILE* f = fopencookie(nullptr, "w", io);
    if (!f || setvbuf(f, nullptr, _IONBF, 0) != 0) {
        platform::tell("cannot watch standard error: %s", std::strerror(errno));
        if (f) std::fclose(f);
        return false;
    }
    stderr = f;
    return true;
}

std::uint64_t diagnostics_written() {
    return diagnostics.load(std::memory_order_relaxed);
}

std::string progress_line(std::uint32_t elapsed, std::uint32_t total, std::size_t columns) {
    constexpr std::uint64_t WIDTH = 30;
    if (elapsed > total) elapsed = total;
    std::uint64_t filled = total ? std::uint64_t{elapsed} * WIDTH / total : WIDTH;
    std::string times = "  " + clock_text(elapsed) + " / " + clock_text(total);
    std::string line =
        times + "  [" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "]";
    if (columns == 0 || line.size() < columns) return line;
    if (times.size() < columns) return times;
    return times.substr(0, columns - 1);
}

std::string player_status_line(const PlayerStatus& s, std::size_t columns) {
    std::string voices;
    for (unsigned v = 0; v < 4; ++v)
        voices += s.voices & (1u << v) ? static_cast<char>('0' + v) : '-';
    const std::string state = "  " + clock_text(std::min(s.elapsed, s.total)) + " / " +
                              clock_text(s.total) + "  voices " + voices + "  tempo " +
                              std::to_string(s.tempo_percent) + "%  repeat " +
                              (s.repeat ? "on" : "off") + (s.paused ? "  paused" : "");
    const std::string head = s.letter + ") ";
    std::string line = head + s.name + state;
    if (columns == 0 || line.size() < columns) return line;
    // The name gives way first, from its start, where a path's directories are.
    const std::size_t room = columns - 1;
    if (head.size() + state.size() + 3 < room) {
        const std::size_t keep = room - head.size() - state.size() - 3;
        return head + "..." + s.name.substr(s.name.size() - keep) + state;
    }
    line = head + state.substr(2);
    return line.substr(0, room);
}

void show_status(const std::function<std::string(std::size_t)>& line) {
    if (ScreenConsole* s = watching.load()) s->status(line);
}

void redraw_screen() {
    if (ScreenConsole* s = watching.load()) s->redraw();
}

void leave_screen() {
    if (ScreenConsole* s = watching.load()) s->leave();
}

ScreenConsole::ScreenConsole(Console& inner, bool attended, int tty_fd)
    : inner_(inner), attended_(attended), tty_fd_(tty_fd) {
    if (attended_) watching.store(this);
}

ScreenConsole::~ScreenConsole() {
    ScreenConsole* me = this;
    watching.compare_exchange_strong(me, nullptr);
    std::lock_guard<std::mutex> l(mu_);
    clear_progress();
}

void ScreenConsole::clear_progress() {
    if (!progress_shown_) return;
    show("\r\x1b[K");
    progress_shown_ = false;
}

void ScreenConsole::write(const char* bytes, std::size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    if (!attended_) {
        inner_.write(bytes, n);
        return;
    }
    clear_progress();
    pass(bytes, n, l);
}

// Sends the bytes on, with the cursor home after each erase of the display, and keeps
// what the screen holds for a redraw.
void ScreenConsole::pass(const char* bytes, std::size_t n, std::unique_lock<std::mutex>& l) {
    const std::size_t erase_len = std::strlen(ERASE);
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != ERASE[matched_])
            matched_ = bytes[i] == ERASE[0] ? 1 : 0;
        else
            ++matched_;
        if (matched_ < erase_len) continue;
        matched_ = 0;
        const bool hold = !erased_ && diagnostics_written() > 0;
        std::size_t start = i + 1 >= erase_len ? i + 1 - erase_len : 0;
        if (hold && i + 1 >= erase_len && start >= from) {
            // The host's start-up messages stay until a key, like a piece's.
            inner_.write(bytes + from, start - from);
            show(platform::GO_ON_PROMPT);
            holding_ = true;
            l.unlock(); // a redraw meanwhile must not wait for the key
            inner_.read_key();
            l.lock();
            holding_ = false;
            from = start;
        }
        inner_.write(bytes + from, i + 1 - from);
        show(HOME);
        from = i + 1;
        if (!erased_) early_diagnostics(true);
        erased_ = true;
        screen_.clear();
    }
    inner_.write(bytes + from, n - from);
    keep(bytes + from, n - from);
}

void ScreenConsole::keep(const char* bytes, std::size_t n) {
    screen_.append(bytes, n);
    if (screen_.size() > KEEP) {
        // Lose whole lines from the top, as a scrolling screen does.
        std::size_t cut = screen_.find('\n', screen_.size() - KEEP);
        screen_.erase(0, cut == std::string::npos ? screen_.size() - KEEP : cut + 1);
    }
}

int ScreenConsole::read_key() {
    if (before_wait_ && !inner_.key_waiting()) before_wait_();
    return inner_.read_key();
}

std::size_t ScreenConsole::columns() const {
    winsize ws{};
    if (tty_fd_ >= 0 && ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0) return ws.ws_col;
    return 0;
}

void ScreenConsole::draw_line(const std::string& text) {
    if (progress_shown_ && text == progress_text_) return;
    show("\r" + text + "\x1b[K");
    progress_text_ = text;
    progress_shown_ = true;
}

void ScreenConsole::progress(std::uint32_t elapsed, std::uint32_t total) {
    if (!attended_) return;
    std::lock_guard<std::mutex> l(mu_);
    if (left_) return; // under the lock: a line drawn now would outlive leave()'s erase
    std::int64_t now = monotonic_ns();
    if (progress_shown_ && now - progress_at_ns_ < PROGRESS_EVERY_NS) return;
    progress_at_ns_ = now;
    draw_line(progress_line(elapsed, total, columns()));
}

void ScreenConsole::status(const std::function<std::string(std::size_t)>& line) {
    if (!attended_) return;
    std::lock_guard<std::mutex> l(mu_);
    if (!left_) draw_line(line(columns()));
}

void ScreenConsole::leave() {
    // The drawing thread holds the screen only for a line's write: it is waited for, so the
    // line it draws is taken away too. Only a terminal that takes no output at all (held
    // by Ctrl-S) is given up on, after a second, so that the program still ends.
    std::unique_lock<std::mutex> l(mu_, std::defer_lock);
    for (int ms = 0; ms < 1000 && !l.try_lock(); ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    left_ = true; // the program is ending: no progress line comes back
    if (l.owns_lock()) clear_progress();
}

void ScreenConsole::redraw() {
    if (!attended_) return;
    std::lock_guard<std::mutex> l(mu_);
    if (holding_) {
        // Still at the pause after the start-up messages: they and the prompt again.
        show(std::string(ERASE) + HOME);
        if (isatty(STDERR_FILENO)) write_lines_to_stderr(early_diagnostics(false));
        show(platform::GO_ON_PROMPT);
        return;
    }
    if (erased_) {
        show(std::string(ERASE) + HOME);
        show(screen_);
    }
    if (progress_shown_ && !left_) show("\r" + progress_text_ + "\x1b[K");
}

} // namespace host
