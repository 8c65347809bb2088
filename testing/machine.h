// The whole machine scripted for one test: console, tick source, directory, files and
// printer port put in a player's machine while the object lives, and taken out after it.
#pragma once

#include "platform/platform.h"
#include "testing/manual_tick_source.h"
#include "testing/scripted_console.h"
#include "testing/scripted_directory.h"
#include "testing/scripted_files.h"
#include "testing/scripted_port.h"

namespace fakes {

class Machine {
  public:
    InstalledConsole console;
    ManualTickSource ticks;
    ScriptedDirectory directory;
    ScriptedFiles files;
    ScriptedPort port;

    explicit Machine(platform::Machine& machine) : console(machine), machine_(machine) {
        console.clock = &ticks;
        machine_.the_ticks = &ticks;
        machine_.the_directory = &directory;
        machine_.the_files = &files;
        machine_.the_port = &port;
    }
    ~Machine() {
        machine_.the_ticks = nullptr;
        machine_.the_directory = nullptr;
        machine_.set_dta(nullptr);
        machine_.the_files = nullptr;
        machine_.the_port = nullptr;
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // A machine without a printer port.
    void without_port() { machine_.the_port = nullptr; }

  private:
    platform::Machine& machine_;
};

} // namespace fakes
