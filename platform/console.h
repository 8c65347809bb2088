// The console: the program's output bytes and its keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The key that ends the program in the menu, and what a console gives once its keys run
// out.
constexpr int KEY_ESC = 27;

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
    // Whether a person watches it (standard output is a terminal): what only serves a
    // person, such as a pause to read a piece's messages, is shown only then.
    virtual bool attended() const { return false; }
    // Where the playing piece is, in ticks; a console that shows it draws it in a line of
    // its own and takes that line away before the next output.
    virtual void progress(std::uint32_t elapsed, std::uint32_t total) {
        (void)elapsed;
        (void)total;
    }
};

// The program's prompt before it waits for any key to go on: after a piece with debugging
// on, and on a terminal wherever messages must stay readable until a key.
constexpr const char* GO_ON_PROMPT = "Type space bar to go on.\n";

} // namespace platform
