#include "platform/platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

Console* the_console = nullptr;
Directory* the_directory = nullptr;
TickSource* the_ticks = nullptr;
Port* the_port = nullptr;

// Standard output's buffer; it goes out when full and on every flush.
char out_buf[4096];
std::size_t out_len = 0;

void out_raw(char c) {
    if (out_len == sizeof out_buf) out_flush();
    out_buf[out_len++] = c;
}

void out_padded(const char* s, std::size_t n, int width, bool left) {
    int pad = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
    if (!left)
        for (int i = 0; i < pad; ++i)
            out_raw(' ');
    for (std::size_t i = 0; i < n; ++i)
        out_raw(s[i]);
    if (left)
        for (int i = 0; i < pad; ++i)
            out_raw(' ');
}

std::uint8_t* dta = nullptr;

// The pattern of a control block against one entry: '?' matches anything, letters
// compare without regard to case.
bool fcb_matches(const std::uint8_t* fcb, const char* name8, const char* ext3) {
    auto up = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
    for (int i = 0; i < 11; ++i) {
        unsigned char p = fcb[1 + i];
        unsigned char c = static_cast<unsigned char>(i < 8 ? name8[i] : ext3[i - 8]);
        if (p != '?' && up(p) != up(c)) return false;
    }
    return true;
}

std::uint8_t search_on(const std::uint8_t* fcb) {
    if (!the_directory || !dta) return 255;
    char name8[8], ext3[3];
    while (the_directory->next(name8, ext3)) {
        if (!fcb_matches(fcb, name8, ext3)) continue;
        dta[0] = 1; // drive A
        std::memcpy(dta + 1, name8, 8);
        std::memcpy(dta + 9, ext3, 3);
        return 0;
    }
    return 255;
}

} // namespace

// ---------------------------------------------------------------- console

void set_console(Console* c) {
    the_console = c;
}
Console* console() {
    return the_console;
}

void out_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    for (const char* f = fmt; *f; ++f) {
        if (*f != '%') {
            out_raw(*f);
            continue;
        }
        ++f;
        bool left = false;
        if (*f == '-') {
            left = true;
            ++f;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        char num[16];
        switch (*f) {
        case 'd': {
            int n = std::snprintf(num, sizeof num, "%d", va_arg(ap, int));
            out_padded(num, static_cast<std::size_t>(n), width, left);
            break;
        }
        case 'x': {
            int n = std::snprintf(num, sizeof num, "%X", va_arg(ap, unsigned));
            out_padded(num, static_cast<std::size_t>(n), width, left);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            out_padded(&c, 1, width, left);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            out_padded(s, std::strlen(s), width, left);
            break;
        }
        case '%':
            out_raw('%');
            break;
        case '\0':
            --f;
            break;
        default:
            out_raw('%');
            out_raw(*f);
            break;
        }
    }
    va_end(ap);
}

void out_char(int c) {
    out_raw(static_cast<char>(c));
}

void out_flush() {
    if (out_len && the_console) the_console->write(out_buf, out_len);
    out_len = 0;
}

int get_key() {
    return the_console ? the_console->read_key() & 0x7F : 27;
}
bool key_waiting() {
    return the_console && the_console->key_waiting();
}

// ---------------------------------------------------------------- files

int file_open(const char* name) {
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int file_read(int handle, std::uint8_t* buf, int n) {
    int total = 0;
    while (total < n) {
        ssize_t r = ::read(handle, buf + total, static_cast<std::size_t>(n - total));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        total += static_cast<int>(r);
    }
    return total;
}

void file_close(int handle) {
    ::close(handle);
}

// ---------------------------------------------------------------- directory search

void set_directory(Directory* d) {
    the_directory = d;
}
void set_dta(std::uint8_t* area) {
    dta = area;
}

std::uint8_t search_first(const std::uint8_t* fcb) {
    if (!the_directory) return 255;
    the_directory->rewind();
    return search_on(fcb);
}

std::uint8_t search_next(const std::uint8_t* fcb) {
    return search_on(fcb);
}

// ---------------------------------------------------------------- timer

void set_tick_source(TickSource* t) {
    the_ticks = t;
}
TickSource* tick_source() {
    return the_ticks;
}

void timer_hook(TickHandler handler, BusyTest busy) {
    if (the_ticks) the_ticks->start(handler, busy);
}
void timer_unhook() {
    if (the_ticks) the_ticks->stop();
}
void timer_chain_previous() {
    if (the_ticks) the_ticks->previous_handler();
}
void timer_end_of_interrupt() {
    if (the_ticks) the_ticks->end_of_interrupt();
}
void wait_tick_or_key() {
    if (the_ticks) the_ticks->wait(the_console ? the_console->wait_fd() : -1);
}
void wait_tick() {
    if (the_ticks) the_ticks->wait(-1);
}
std::uint32_t current_tick() {
    return the_ticks ? the_ticks->ticks() : 0;
}
void ticks_hold() {
    if (the_ticks) the_ticks->hold();
}
void ticks_release() {
    if (the_ticks) the_ticks->release();
}
std::uint64_t tick_began_usec() {
    return the_ticks ? the_ticks->tick_began_usec() : 0;
}

// ---------------------------------------------------------------- printer port

void set_port(Port* p) {
    the_port = p;
}
Port* port() {
    return the_port;
}

std::uint16_t bios_lpt_base() {
    return the_port ? the_port->base() : 0;
}

std::uint8_t port_in(std::uint16_t addr) {
    if (the_port && the_port->base() && addr == the_port->base() + 1)
        return the_port->read_status();
    return 0xFF;
}

void port_out(std::uint16_t addr, std::uint8_t v) {
    if (!the_port || !the_port->base()) return;
    if (addr == the_port->base())
        the_port->write_data(v);
    else if (addr == the_port->base() + 2)
        the_port->write_control(v);
}

void disable_interrupts() {
    if (the_port) the_port->interrupts_off();
}
void enable_interrupts() {
    if (the_port) the_port->interrupts_on();
}

} // namespace platform
