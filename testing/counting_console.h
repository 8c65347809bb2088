// A console that takes the core's output without keeping it, and a player on one, for runs
// of many pieces (the fuzz targets, the build benchmark).
#pragma once

#include "builder/builder.h"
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
    // Starts counting afresh, with nothing of an earlier run left in the machine's buffer.
    void reset(platform::Machine& machine) {
        machine.out_flush();
        written = 0;
        head.clear();
    }
    std::size_t total(platform::Machine& machine) {
        machine.out_flush();
        return written;
    }
};

// A builder or a player of its own (Core) on a counting console.
template <class Core> struct Counting : Core {
    CountingConsole console;
    Counting() { this->the_console = &console; }
    // Starts counting afresh, and what was written since.
    void reset() { console.reset(*this); }
    std::size_t total() { return console.total(*this); }
};

// One for the whole run, made on first use.
template <class Core> Counting<Core>& counting() {
    static auto* made = new Counting<Core>;
    return *made;
}

} // namespace fakes
