// The console: the program's output bytes and its keys.
#pragma once

#include <cstddef>

namespace platform {

// Receives the program's output bytes exactly as the program writes them: LF for a
// newline, frame characters as their code page 437 codes. Turning them into what the
// terminal shows (CR LF, UTF-8) is the sink's business.
class Console {
  public:
    virtual ~Console() = default;
    virtual void write(const char* bytes, std::size_t n) = 0;
    // One key, blocking (get_key masks it to 7 bits).
    virtual int read_key() = 0;
    // Whether a key is waiting; never blocks.
    virtual bool key_waiting() = 0;
    // A descriptor that becomes readable when a key may be waiting, or -1 when there is
    // none to watch (end of input, a scripted console).
    virtual int wait_fd() { return -1; }
};

void set_console(Console* c);
Console* console();

// One key from the console, masked to 7 bits, without echo.
int get_key();
// Whether a key is waiting, without reading it.
bool key_waiting();

} // namespace platform
