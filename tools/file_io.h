// Whole-file reading and writing for the two music tools, with each failure reported in
// one line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace musictext {

// Reads all of a file, or standard input for "-". nullopt after reporting why.
std::optional<std::vector<std::uint8_t>> read_all(const std::string& tool, const std::string& path);

// Writes the bytes so that the file appears whole or not at all: a temporary file beside
// it is renamed over it only once it is complete. "-" writes standard output.
bool write_all(const std::string& tool, const std::string& path,
               const std::vector<std::uint8_t>& bytes);

} // namespace musictext
