// The steps of a MIDI import, one file each: choosing the lines, making them monophonic,
// choosing the clock, quantizing, finding repeats, laying out the bytes, checking them with
// the player's builder and fitting the piece by bisection. midi_import.cpp runs them.
#pragma once

#include "builder/music_format.h"
#include "builder/phrase.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_import.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace midi::importing {

constexpr int MAX_ENTRIES = NOTES_SIZE / 2;
constexpr int PERCUSSION = 9; // channel 10, counted from 0

// printf of one number, for the report.
std::string fmt(const char* format, double value);

// ---------------------------------------------------------------- lines (import_lines.cpp)

struct Line {
    std::string name;
    std::vector<Note> notes;
};

// The lines named in `options`, or the four with the most notes; what is left out goes
// to `report`. An error when the options name what the file does not have.
std::optional<std::string> choose_lines(const File& f, const ImportOptions& options,
                                        std::vector<Line>& lines, std::vector<std::string>& report);

// ---------------------------------------------------------------- monophony (import_monophony.cpp)

// Where notes of one line overlap, the highest sounding note is kept; `dropped` counts
// the notes left out.
std::vector<Note> monophonic(std::vector<Note> notes, int& dropped);

// ---------------------------------------------------------------- the clock (import_clock.cpp)

// Score time of a MIDI tick: either the file is in device ticks (one MIDI tick to the
// score tick, as mus-midi writes it), and every distinct event time before a tick took
// one tick of its own on the device; or its beat is put on the duration table.
struct Clock {
    bool device = false;
    double scale = 1;                 // score ticks per MIDI tick, when not device
    std::uint32_t per_tick = 1;       // MIDI ticks to the device tick, when device
    std::vector<std::uint64_t> times; // distinct event ticks of the file, when device

    double at(std::uint64_t tick) const;
};

Clock choose_clock(const File& f, std::vector<std::string>& report);

// ---------------------------------------------------------------- quantizing (import_quantize.cpp)

struct Entry {
    bool rest;
    int pitch;
    std::uint8_t dur;
    bool operator==(const Entry&) const = default;
};

using Voices = std::array<std::vector<Entry>, VOICES>;

struct Timed {
    double start, end;
    int pitch;
    bool runs_on; // the source note lasts until the next one starts
};

// Onsets rounded one by one to score ticks, each note on the duration code nearest its
// length, rests for the rest; `moved` counts onsets moved by more than half a tick.
std::vector<Entry> quantize(const std::vector<Timed>& notes, bool exact, int& moved);

long long length_of(const Entry& e);

// Rests for r ticks, never more entries than the note buffer holds.
void rests(std::vector<Entry>& out, long long r);

// ---------------------------------------------------------------- repeats (import_repeats.cpp)

struct Unit {
    std::size_t first, count; // entries of one bar
};

// A stretch of units played `times` times, each time `step` semitones higher.
struct Item {
    std::size_t unit, units;
    int times, step;
};

std::vector<Unit> units_of(const std::vector<Entry>& v, long long bar);

// The voice as plain stretches and repeats that save at least `min_saved` bars each;
// min_saved 0 writes the voice out plainly.
std::vector<Item> find_items(const std::vector<Entry>& v, const std::vector<Unit>& u,
                             int min_saved);

// ---------------------------------------------------------------- layout (import_layout.cpp)

struct Layout {
    std::vector<std::uint8_t> music;
    std::string why; // empty when it fits
    int phrases = 0, loops = 0;
};

// The music file for these voices, with repeats that save at least `min_saved` bars.
Layout lay_out(const Voices& voices, long long bar, int min_saved);

// ---------------------------------------------------------------- checking (import_check.cpp)

// Empty when the player builds exactly these voices from the file without a word;
// otherwise why not.
std::string check_build(const Layout& lay, const Voices& voices);

// The smallest layout the builder accepts, or the reason none fits.
Layout best_layout(const Voices& voices, long long bar);

// ---------------------------------------------------------------- fitting (import_fit.cpp)

// The longest piece cut at a bar line that fits; says where it was cut in `report`.
Layout fit_by_bisection(const Voices& voices, long long bar, const std::string& why,
                        std::vector<std::string>& report);

} // namespace midi::importing
