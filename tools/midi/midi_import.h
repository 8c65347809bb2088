// A Standard MIDI File brought into the music format: at most four lines, each made
// monophonic, quantized to the duration table, transposed into the device's range and
// laid out within the format's limits; the result is checked with the player's own
// builder before it is handed back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace midi {

struct ImportOptions {
    // Lines to take, in voice order: whole tracks (counted from 1 in file order) or whole
    // channels (1-16) across all tracks. Both empty: the four (track, channel) lines with
    // the most notes, percussion (channel 10) only when nothing else has notes.
    std::vector<int> tracks;
    std::vector<int> channels;
};

struct Import {
    bool ok = false;
    bool bad_data = false; // when !ok: the data is at fault, at error_offset
    std::size_t error_offset = 0;
    std::string error;
    std::vector<std::string> report; // what was chosen, one line each
    std::vector<std::uint8_t> music; // the music file, when ok
};

// The whole import; never reads outside [data, data + size), and its work is bounded by
// the size of the data and the format's limits, whatever the data holds.
Import import_midi(const std::uint8_t* data, std::size_t size, const ImportOptions& options = {});

} // namespace midi
