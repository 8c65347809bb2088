// Standard MIDI Files: a writer for the events a piece makes, and a reader that takes any
// file of format 0 or 1 apart into notes, tempo changes and the metre, checking every
// length against the data it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace midi {

// ---------------------------------------------------------------- writing

// One event of a track at an absolute tick: the status byte and its data, or a meta
// event (0xFF, type, length, data) as the file holds it.
struct TrackEvent {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

// A whole file. Each track's events must be in tick order; the End of Track event is
// added at `end_tick` (or at the last event, whichever is later). No running status.
std::vector<std::uint8_t> write_file(std::uint16_t format, std::uint16_t division,
                                     const std::vector<std::vector<TrackEvent>>& tracks,
                                     std::uint32_t end_tick);

TrackEvent meta(std::uint32_t tick, std::uint8_t type, const std::vector<std::uint8_t>& data);
TrackEvent tempo_event(std::uint32_t tick, std::uint32_t usec_per_quarter);
TrackEvent track_name(std::uint32_t tick, const std::string& name);

// The text event mus-midi writes where a voice's note is held across an entry boundary
// (a note-off and a note-on of its pitch in one tick, which the device plays as one
// tone): the note is written whole, and the text says where its entries meet, so that
// the import lays it out again as it was.
inline const std::string JOIN_TEXT = "join";
TrackEvent join_mark(std::uint32_t tick);

// ---------------------------------------------------------------- reading

struct Note {
    std::uint64_t start, end; // ticks, end > start
    std::uint16_t track;
    std::uint8_t channel; // 0-15
    std::uint8_t key;     // 0-127
};

struct Tempo {
    std::uint64_t tick;
    std::uint32_t usec_per_quarter;
};

// A JOIN_TEXT event: where a note of the track is held from one entry into the next.
struct Join {
    std::uint64_t tick;
    std::uint16_t track;
};

struct TimeSignature {
    std::uint64_t tick;
    std::uint8_t numerator, denominator_power;
};

struct File {
    std::uint16_t format = 0;
    std::uint16_t tracks = 0;
    // Ticks per quarter note, or when `smpte` is set, ticks per second.
    std::uint32_t division = 0;
    bool smpte = false;
    std::vector<Note> notes; // in order of their note-on, track by track
    std::vector<Tempo> tempos;
    std::vector<TimeSignature> metres;
    std::vector<Join> joins;
    std::uint64_t last_tick = 0; // the latest End of Track or event
};

struct ReadError {
    std::size_t offset = 0; // byte offset in the data where the fault lies
    std::string what;
};

// Reads the file; false with `error` set when it is not a MIDI file of format 0 or 1 or
// anything in it is cut short or out of bounds. Never reads outside [data, data + size).
bool read_file(const std::uint8_t* data, std::size_t size, File& out, ReadError& error);

} // namespace midi
