// The whole machine scripted for one test: console, tick source, directory, files and
// printer port installed while the object lives, and nothing left installed after it.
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

    Machine() {
        platform::set_tick_source(&ticks);
        platform::set_directory(&directory);
        platform::set_files(&files);
        platform::set_port(&port);
    }
    ~Machine() {
        platform::set_tick_source(nullptr);
        platform::set_directory(nullptr);
        platform::set_dta(nullptr);
        platform::set_files(nullptr);
        platform::set_port(nullptr);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // A machine without a printer port.
    void without_port() { platform::set_port(nullptr); }
};

} // namespace fakes
