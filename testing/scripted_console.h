// A console for tests: keys from a script, output collected.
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
    bool watched = false;             // whether it stands for a terminal
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress_seen; // elapsed, total

    bool attended() const override { return watched; }
    void progress(std::uint32_t elapsed, std::uint32_t total) override {
        progress_seen.emplace_back(elapsed, total);
    }

    void write(const char* bytes, std::size_t n) override { out.append(bytes, n); }
    int read_key() override {
        ++reads;
        if (keys.empty()) return platform::KEY_ESC;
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

} // namespace fakes
