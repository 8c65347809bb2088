// Stand-ins for the machine, for tests: a scripted console, a scripted directory and a
// tick source that ticks only when told to.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// Keys come from a script; output is collected as the program wrote it.
class ScriptedConsole : public platform::Console {
  public:
    std::string out;                  // everything flushed so far
    std::string keys;                 // keys still to come
    std::uint32_t keys_from_tick = 0; // keys are waiting only from this tick on
    int reads = 0;                    // read_key calls, the ones at end of input included

    void write(const char* bytes, std::size_t n) override { out.append(bytes, n); }
    int read_key() override {
        ++reads;
        if (keys.empty()) return 27;
        int k = static_cast<unsigned char>(keys.front()) & 0x7F;
        keys.erase(0, 1);
        return k;
    }
    bool key_waiting() override {
        return !keys.empty() && platform::current_tick() >= keys_from_tick;
    }
    // Takes the output collected so far.
    std::string take() {
        std::string s;
        s.swap(out);
        return s;
    }
};

// A scripted console installed for as long as the object lives, starting with nothing left
// in the output buffer from before.
class InstalledConsole : public ScriptedConsole {
  public:
    InstalledConsole() {
        platform::set_console(nullptr);
        platform::out_flush(); // drops whatever an earlier test left unflushed
        platform::set_console(this);
    }
    ~InstalledConsole() override {
        platform::out_flush();
        platform::set_console(nullptr);
    }
    InstalledConsole(const InstalledConsole&) = delete;
    InstalledConsole& operator=(const InstalledConsole&) = delete;
};

// Entries in the order given, as blank-padded 8 + 3 fields.
class ScriptedDirectory : public platform::Directory {
  public:
    std::vector<std::pair<std::string, std::string>> entries; // name field, extension field
    std::size_t pos = 0;

    void add(const std::string& name8, const std::string& ext3) {
        entries.emplace_back(name8, ext3);
    }
    void rewind() override { pos = 0; }
    bool next(char name8[8], char ext3[3]) override {
        if (pos == entries.size()) return false;
        const auto& [n, e] = entries[pos++];
        for (int i = 0; i < 8; ++i)
            name8[i] = i < static_cast<int>(n.size()) ? n[i] : ' ';
        for (int i = 0; i < 3; ++i)
            ext3[i] = i < static_cast<int>(e.size()) ? e[i] : ' ';
        return true;
    }
};

// Ticks happen when the test calls tick(), or when the main program waits for one.
class ManualTickSource : public platform::TickSource {
  public:
    platform::TickHandler handler = nullptr;
    bool running = false;
    std::uint32_t count = 0;
    int starts = 0, stops = 0, chained = 0, eois = 0;
    std::vector<std::uint32_t> chained_at; // tick numbers of the previous handler's runs
    std::uint32_t max_waits = 100000;      // a watch loop that never ends fails the test

    void start(platform::TickHandler h, platform::BusyTest) override {
        handler = h;
        running = true;
        ++starts;
    }
    void stop() override {
        running = false;
        ++stops;
    }
    void wait(int) override {
        if (max_waits == 0) throw std::string("watch loop did not end");
        --max_waits;
        if (running) tick();
    }
    void tick() {
        ++count;
        if (handler) handler();
    }
    std::uint32_t ticks() const override { return count; }
    void previous_handler() override {
        ++chained;
        chained_at.push_back(count);
    }
    void end_of_interrupt() override { ++eois; }
};

} // namespace fakes
