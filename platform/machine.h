// The machine one player runs on: the console, files, directory, tick source and printer
// port it was given, and its buffered output. The core is built on this: every call it
// makes of the machine is a member function here, served by the objects put in its
// members, so each player (the program's one, each piece of the library's, each test's)
// has a machine of its own and nothing is installed for the whole process.
#pragma once

#include "platform/console.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/timer.h"

#include <cstddef>
#include <cstdint>

namespace platform {

class Machine {
  public:
    // What serves the calls below; a call finds nothing (and does nothing, or reports
    // nothing there) while its object is null.
    Console* the_console = nullptr;
    Files* the_files = nullptr;
    Directory* the_directory = nullptr;
    TickSource* the_ticks = nullptr;
    Port* the_port = nullptr;

    // The console (console.cpp): one key, masked to 7 bits, without echo (KEY_ESC once
    // there is no console); whether a key is waiting, without reading it; whether a person
    // watches, and where the playing piece is (see Console).
    int get_key();
    bool key_waiting();
    bool console_attended();
    void show_progress(std::uint32_t elapsed, std::uint32_t total);

    // Buffered standard output (print.cpp), with the program's format subset:
    // %d %2d %4d %c %s %-20s %x (capital A-F, no prefix) and %%.
    void out_printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void out_char(int c);
    void out_flush();
    // Bytes put out so far (flushed or not); it wraps around.
    std::uint32_t out_count() const { return out_total_; }
    // Drops what is buffered and not flushed, as if it had never been written.
    void out_discard() { out_len_ = 0; }

    // Reading the music files (files.cpp).
    int file_open(const char* name);
    int file_read(int handle, std::uint8_t* buf, int n);
    void file_close(int handle);

    // The three DOS-style directory calls (directory.cpp): set the transfer area, search
    // for the first and the next entry matching the file control block's pattern ('?'
    // matches any character, letters without regard to case). 0 = found and written to
    // the transfer area, 255 = none.
    void set_dta(std::uint8_t* dta) { dta_ = dta; }
    std::uint8_t search_first(const std::uint8_t* fcb);
    std::uint8_t search_next(const std::uint8_t* fcb);

    // The timer (timer.cpp): hook and unhook the handler, what the system's own handler
    // and the end of interrupt stand for, the main program's waits (for the next tick or a
    // key, or for the next tick whatever keys come), the ticks so far, and the bracket
    // that keeps ticks out.
    void timer_hook(TickHandler* handler);
    void timer_unhook();
    void timer_chain_previous();
    void timer_end_of_interrupt();
    void wait_tick_or_key();
    void wait_tick();
    std::uint32_t current_tick();
    void ticks_hold();
    void ticks_release();

    // The printer port (port.cpp): the first port's base address as the BIOS records it
    // (0 when there is none); IN and OUT on its addresses (base + 1 reads status, base and
    // base + 2 write data and control; other addresses read 0xFF and ignore writes); the
    // bracket that keeps a packet's bytes together.
    std::uint16_t bios_lpt_base();
    std::uint8_t port_in(std::uint16_t addr);
    void port_out(std::uint16_t addr, std::uint8_t v);
    void disable_interrupts();
    void enable_interrupts();

  private:
    std::uint8_t search_on(const std::uint8_t* fcb);
    void out_raw(char c);
    void out_padded(const char* s, std::size_t n, int width, bool left);

    // Standard output's buffer; it goes out when full and on every flush.
    char out_buf_[4096] = {};
    std::size_t out_len_ = 0;
    std::uint32_t out_total_ = 0;
    std::uint8_t* dta_ = nullptr;
};

} // namespace platform
