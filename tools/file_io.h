// Whole-file reading and writing for the music tools, with each failure reported in one
// line on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace musictext {

// The most each kind of input may hold: what is larger is refused before it is all read,
// so no input makes a tool grow without bound. A music file holds what the player loads;
// a text is far larger than any music file's text needs; a MIDI file holds well over a
// hundred times any piece the music format can take.
struct InputLimit {
    std::size_t bytes;
    const char* what; // for the refusal: "... larger than N bytes, the most WHAT holds"
};
extern const InputLimit MUSIC_INPUT, TEXT_INPUT, MIDI_INPUT;

// How messages show a file named on the command line, quoted and escaped: an input
// ("<stdin>" for -), an output ("standard output" for -), or the name before a
// compiler-style ":LINE:COLUMN:", escaped but not quoted, so that editors find the place.
std::string shown_input(const std::string& path);
std::string shown_output(const std::string& path);
std::string location_name(const std::string& path);

// Reads all of a file, or standard input for "-", up to the limit. nullopt after
// reporting why (in one line, also when the input is larger than the limit).
std::optional<std::vector<std::uint8_t>> read_all(const std::string& tool, const std::string& path,
                                                  const InputLimit& limit);

// Refuses, in one line, an output that would replace one of the inputs (reached through
// links, by device and inode): true when it would, and the tool then ends with status 2.
bool output_is_an_input(const std::string& tool, const std::string& output,
                        const std::vector<std::string>& inputs);

// Writes the bytes to what `path` names by the safe writer: "-" is standard output, links
// are followed, a device or FIFO is written in place, a regular file is replaced whole
// once the bytes are all written (keeping its owner, group, mode and links), what a
// shell would refuse is refused. false after reporting why; a regular target is then
// left as it was.
bool write_all(const std::string& tool, const std::string& path,
               const std::vector<std::uint8_t>& bytes);

// After a music file is written to path: one line of warning when the menu will not list
// it for its name (not 1 to 8 characters and .MUS), with a name it would list.
void warn_if_unlisted(const std::string& tool, const std::string& path);

} // namespace musictext
