// The command-line options every music tool answers the same way.
#pragma once

#include <string>

namespace musictext {

// First thing in a tool's main: a break (SIGINT, SIGTERM, SIGHUP) takes away what is
// unfinished of the output and ends the tool by its signal, and a file size limit makes a
// write fail (told in one line) instead of killing the tool. false after telling why.
bool start_tool(const char* tool);

// --version or -V: "TOOL 1.2"; --help or -h: the usage text; both on standard output.
// Returns the exit status (0, or 1 when standard output cannot be written), or -1 when
// arg is neither option.
int answer_common_option(const char* tool, const std::string& arg, const char* usage);

// A bad command line: one line on standard error, "TOOL: why; try 'TOOL --help'", as the
// player says it; returns 2.
int usage_error(const char* tool, const std::string& why);

} // namespace musictext
