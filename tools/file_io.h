// Whole-file reading and writing for the music tools, with each failure reported in one
// line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace musictext {

// Reads all of a file, or standard input for "-". nullopt after reporting why.
std::optional<std::vector<std::uint8_t>> read_all(const std::string& tool, const std::string& path);

// Writes the bytes to what `path` names, as a shell redirection would reach it, but so
// that a file never appears half written:
// - "-" is standard output;
// - symbolic links are followed, and what they lead to is written (a link is never
//   replaced by a file);
// - a regular file, or a name that does not exist yet, gets a temporary file beside it
//   that is renamed over it only once complete; an existing file keeps its permissions;
// - anything else (a device node, a FIFO) is opened and written in place.
// false after reporting why; a regular target is then left as it was.
bool write_all(const std::string& tool, const std::string& path,
               const std::vector<std::uint8_t>& bytes);

} // namespace musictext
