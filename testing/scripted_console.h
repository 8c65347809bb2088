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
    std::string out;                             // everything flushed so far
    std::string keys;                            // keys still to come
    std::uint32_t keys_from_tick = 0;            // keys are waiting only from this tick on
    const platform::TickSource* clock = nullptr; // whose ticks keys_from_tick counts
    int reads = 0;        // read_key calls, the ones at end of input included
    bool watched = false; // whether it stands for a terminal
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
        return !keys.empty() && (clock ? clock->ticks() : 0) >= keys_from_tick;
    }
    // Takes the output collected so far.
    std::string take() {
        std::string s;
        s.swap(out);
        return s;
    }
};

// A scripted console in a machine for as long as the object lives, starting with nothing
// left in the machine's output buffer from before.
class InstalledConsole : public ScriptedConsole {
  public:
    explicit InstalledConsole(platform::Machine& machine) : machine_(machine) {
        machine_.out_discard();
        machine_.the_console = this;
    }
    ~InstalledConsole() override {
        machine_.out_flush();
        machine_.the_console = nullptr;
    }
    InstalledConsole(const InstalledConsole&) = delete;
    InstalledConsole& operator=(const InstalledConsole&) = delete;
    // Everything written so far, flushed first.
    std::string flushed() {
        machine_.out_flush();
        return take();
    }

  private:
    platform::Machine& machine_;
};

} // namespace fakes
