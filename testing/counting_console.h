// A console that takes the core's output without keeping it, for runs of many pieces (the
// fuzz targets, the build benchmark).
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>

namespace fakes {

// Counts what is written and keeps only its beginning; every key is `key`, and no key is
// ever waiting (so a listing that can be stopped by a key runs to its end).
class CountingConsole : public platform::Console {
  public:
    static constexpr std::size_t KEPT = 256;
    std::size_t written = 0;
    std::string head;
    int key = ' ';

    void write(const char* bytes, std::size_t n) override {
        written += n;
        if (head.size() < KEPT) head.append(bytes, n < KEPT - head.size() ? n : KEPT - head.size());
    }
    int read_key() override { return key; }
    bool key_waiting() override { return false; }
    // Starts counting afresh, with nothing of an earlier run left in the output buffer.
    void reset() {
        platform::out_flush();
        written = 0;
        head.clear();
    }
    std::size_t total() {
        platform::out_flush();
        return written;
    }
};

// Installed for the whole run of the program, on first use.
inline CountingConsole& counting_console() {
    static CountingConsole* c = [] {
        auto* made = new CountingConsole;
        platform::set_console(made);
        return made;
    }();
    return *c;
}

} // namespace fakes
