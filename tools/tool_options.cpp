/*
 * Sets up a tool's signal handling, then answers or rejects its command line; the last two
 * functions return exit statuses for main, with -1 meaning the argument was not handled here.
 */
#include "tools/tool_options.h"

#include "host/command_line.h"
#include "host/signal_watch.h"
#include "output/safe_output.h"
#include "platform/tell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace musictext {

bool start_tool(const char* tool) {
    std::string error;
    if (!host::start_signal_watch(error)) {
        platform::tell_as(tool, "%s", error.c_str());
        return false;
    }
    host::SignalActions a;
    a.wind_down = output::remove_unfinished_outputs;
    // The lambda moves from a, so a is spent once this call returns.
    host::with_signal_watch_held([&a] { host::set_signal_actions(std::move(a)); });
    return true;
}

int answer_common_option(const char* tool, const std::string& arg, const char* usage) {
    int written;
    if (arg == "--version" || arg == "-V")
        written = std::printf("%s " QV_VERSION "\n", tool);
    else if (arg == "--help" || arg == "-h")
        written = std::fputs(usage, stdout);
    else
        return -1;
    // Small output may only reach stdio's buffer, so a full disk can first show at fflush; without
    // it, lost text could still return 0.
    if (written < 0 || std::fflush(stdout) != 0) {
        platform::tell_as(tool, "cannot write standard output: %s", std::strerror(errno));
        return 1;
    }
    return 0;
}

int usage_error(const char* tool, const std::string& why) {
    platform::tell_as(tool, "%s%s", why.c_str(), host::try_help(tool).c_str());
    return 2;
}

} // namespace musictext
