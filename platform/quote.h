// Values from outside (settings, paths) as diagnostics show them: in double quotes, with
// every control byte escaped, and cut to a length that keeps a message one short line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest part of a value that is shown; what lies beyond is marked "...".
constexpr std::size_t QUOTE_MAX = 160;

// "\"text\"": C0 controls, DEL and C1 controls as \n, \t, \r, \e or \xHH; backslash and
// double quote as \\ and \"; bytes that are not valid UTF-8, and the bidirectional marks
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), as \xHH each; other valid
// UTF-8 kept.
std::string quote_for_message(std::string_view v);

// The same escapes without the quotes and uncut: for a whole line of text that came from
// outside or names what did (a file name in a compiler-style "NAME:LINE:COLUMN:").
std::string escape_for_message(std::string_view v);

} // namespace platform
