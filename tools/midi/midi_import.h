// A Standard MIDI File brought into the music format: at most four lines, each made
// monophonic, transposed into the device's range, played at the file's own tempo with
// every event on its own tick (or quantized to the duration table where that does not
// fit) and laid out within the format's limits; the result is checked with the player's
// own builder before it is handed back.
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
    // Lay the notes out on the duration table (a quarter of 16 to 64 score ticks) even
    // where the file's own tempo and times could be kept.
    bool table = false;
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
