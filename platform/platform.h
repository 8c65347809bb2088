// The machine the player runs on: console, files, directory search, timer and printer
// port. The core calls only the free functions below; each one is served by an object
// installed with the matching set_...() call, so tests can put in a scripted console, a
// scripted directory, a manual tick source or an emulated port.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// ---------------------------------------------------------------- console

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

// Buffered standard output with the program's format subset:
// %d %2d %4d %c %s %-20s %x (capital A-F, no prefix) and %%.
void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_char(int c);
void out_flush();

// One key from the console, masked to 7 bits, without echo.
int get_key();
// Whether a key is waiting, without reading it.
bool key_waiting();

// ---------------------------------------------------------------- files

// Opens a file of the current directory for reading as raw bytes; -1 when it can't.
int file_open(const char* name);
// Reads up to n bytes; the count read, or -1 on a read error.
int file_read(int handle, std::uint8_t* buf, int n);
void file_close(int handle);

// ---------------------------------------------------------------- directory search

// Delivers the entries that may match, as blank-padded 8 + 3 name fields.
class Directory {
  public:
    virtual ~Directory() = default;
    virtual void rewind() = 0;
    // Writes the next entry's name field (8 bytes) and extension field (3 bytes);
    // false when there are no more.
    virtual bool next(char name8[8], char ext3[3]) = 0;
};

void set_directory(Directory* d);

// The three DOS-style calls: set the transfer area, search for the first and the next
// entry matching the file control block's pattern ('?' matches any character, letters
// without regard to case). 0 = found and written to the transfer area, 255 = none.
void set_dta(std::uint8_t* dta);
std::uint8_t search_first(const std::uint8_t* fcb);
std::uint8_t search_next(const std::uint8_t* fcb);

// ---------------------------------------------------------------- timer

using TickHandler = void (*)();
using BusyTest = bool (*)();

// Stands in for the timer interrupt: calls the handler once a tick. A tick's work never
// overlaps another's, and stop() returns only when no tick is running any more.
class TickSource {
  public:
    virtual ~TickSource() = default;
    // Hook the handler and run it every tick from one period after now on. busy tells a
    // source that runs faster while a score plays whether one is playing.
    virtual void start(TickHandler handler, BusyTest busy) = 0;
    virtual void stop() = 0;
    // The main program's pause between passes of a watch loop: returns after the next
    // tick has run, or sooner when a key may be waiting (key_fd readable; -1: none).
    virtual void wait(int key_fd) = 0;
    // The ticks delivered since the program started (the first tick is 1).
    virtual std::uint32_t ticks() const = 0;
    // What the system's own timer handler and the end of interrupt stand for here.
    virtual void previous_handler() {}
    virtual void end_of_interrupt() {}
    // Keep ticks out between hold() and release(): a look at what the handler writes
    // then never falls inside a tick. Held only for a few reads or writes.
    virtual void hold() {}
    virtual void release() {}
    // When the work of the tick being run (or of the last one) began, in microseconds
    // since the program started.
    virtual std::uint64_t tick_began_usec() const { return 0; }
};

void set_tick_source(TickSource* t);
TickSource* tick_source();

// Timer operations of the sequencer.
void timer_hook(TickHandler handler, BusyTest busy);
void timer_unhook();
void timer_chain_previous();
void timer_end_of_interrupt();
// Waits for the next tick or a key, whichever comes first.
void wait_tick_or_key();
// Waits for the next tick, whatever keys come.
void wait_tick();
std::uint32_t current_tick();
void ticks_hold();
void ticks_release();
std::uint64_t tick_began_usec();

// ---------------------------------------------------------------- printer port

// The printer port's registers as the link uses them: status in, data and control out,
// and the bracket that keeps a packet's bytes together.
class Port {
  public:
    virtual ~Port() = default;
    virtual std::uint16_t base() const = 0; // 0: there is no port
    virtual std::uint8_t read_status() = 0;
    virtual void write_data(std::uint8_t v) = 0;
    virtual void write_control(std::uint8_t v) = 0;
    virtual void interrupts_off() {}
    virtual void interrupts_on() {}
};

void set_port(Port* p);
Port* port();

// The first printer port's base address as the BIOS records it; 0 when there is none.
std::uint16_t bios_lpt_base();
// IN and OUT on the port's addresses: base + 1 reads status, base and base + 2 write
// data and control. Other addresses read 0xFF and ignore writes.
std::uint8_t port_in(std::uint16_t addr);
void port_out(std::uint16_t addr, std::uint8_t v);
void disable_interrupts();
void enable_interrupts();

} // namespace platform
