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

// Written in terms of the music format.
using namespace core;

constexpr int MAX_ENTRIES = NOTES_SIZE / 2;
constexpr int PERCUSSION = 9; // channel 10, counted from 0

// A note or rest of a phrase: its pitch and its duration byte.
struct Entry {
    bool rest;
    int pitch;
    std::uint8_t dur;
    bool operator==(const Entry&) const = default;
};

using Voices = std::array<std::vector<Entry>, VOICES>;

// Where each entry of each voice starts, counted from 0 in the ticks that bars are
// counted in: playing ticks when the tempo is kept, score ticks otherwise.
using Starts = std::array<std::vector<long long>, VOICES>;

// The voices, where their entries start and the length of a bar in the same ticks.
struct Piece {
    Voices voices;
    Starts starts;
    long long bar = 1;
};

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

// Where notes of one line overlap, the highest sounding note is kept; notes that start
// within `window` MIDI ticks of the first of them are one chord, starting with it.
// `dropped` counts the notes left out.
std::vector<Note> monophonic(std::vector<Note> notes, std::uint64_t window, int& dropped);

// ---------------------------------------------------------------- the clock (import_clock.cpp)

// How MIDI ticks become the device's: the file counts in device ticks (as mus-midi writes
// them), and its notes keep their ticks; or the source's tempo is kept, a quarter on the
// whole number of device ticks nearest it, and every event on its own playing tick; or
// the beat is put on the duration table, a quarter on 16 to 64 score ticks.
enum class Timing { device, kept, table };

struct Clock {
    Timing timing = Timing::kept;
    double scale = 1;                 // kept: playing ticks, table: score ticks a MIDI tick
    std::uint32_t per_tick = 1;       // device: MIDI ticks to the device tick
    std::vector<std::uint64_t> times; // device: the distinct event ticks of the file
    double quarter = 32;              // ticks a quarter: playing (kept) or score ticks
    double file_bpm = 120;            // the file's quarters a minute
    int tempo_changes = 0;            // averaged over
    std::uint64_t window = 0;         // MIDI ticks within one device tick: one chord

    // Score time (device, table) or playing time (kept, the first tick 0) of a MIDI tick.
    double at(std::uint64_t tick) const;
};

// The device clock for a file in device ticks, otherwise the kept tempo or (when `table`)
// the duration table's.
Clock choose_clock(const File& f, bool table, std::vector<std::string>& report);

// The report's line for the tempo that plays, at `played_bpm` quarters a minute.
std::string tempo_line(const Clock& c, double played_bpm);

// ---------------------------------------------------------------- time kept (import_grid.cpp)

// A note of one line on the playing ticks of its onset and its note-off (the first tick
// of playing is 1).
struct Held {
    long long on, off;
    int pitch;
};
using Lines = std::array<std::vector<Held>, VOICES>;

// Puts every event on a tick the device can play it at: a note sounds at least a tick, a
// note that runs into the next is held into it, and one struck again at its own pitch
// ends a tick before, so that it is heard again; two events never fall in neighbouring
// ticks (each group costs a tick of its own), so the later of such a pair moves by one.
// `moved` counts the onsets moved; an error when a line cannot be played so.
std::optional<std::string> on_the_grid(Lines& lines, int& moved);

// ---------------------------------------------------------------- ties (import_ties.cpp)

// The entries that play every note from its onset tick to its note-off tick, tied where
// no one code holds it, and where each entry starts; every voice that plays rests after
// its last note up to playing tick `end` (0: none), so that a bar at the end is written
// as the same bar earlier is. An error when no such entries were found.
std::optional<std::string> tie_out(const Lines& lines, long long end, Voices& voices,
                                   Starts& starts);

// ---------------------------------------------------------------- quantizing (import_quantize.cpp)

struct Timed {
    double start, end;
    int pitch;
    bool runs_on; // the source note lasts until the next one starts
};

// Onsets rounded one by one to score ticks, each note on the duration code nearest its
// length, rests for the rest; `moved` counts onsets moved by more than half a tick.
std::vector<Entry> quantize(const std::vector<Timed>& notes, bool exact, int& moved);

long long length_of(const Entry& e);

// Where each entry starts in score time, the entries laid end to end.
Starts score_starts(const Voices& voices);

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

// The entries of a voice by bars.
std::vector<Unit> units_of(const std::vector<long long>& starts, long long bar);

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
Layout lay_out(const Piece& piece, int min_saved);

// ---------------------------------------------------------------- checking (import_check.cpp)

// Empty when the player builds the file without a word and plays exactly the notes of
// these voices on their ticks; otherwise why not.
std::string check_build(const Layout& lay, const Voices& voices);

// The smallest layout the builder accepts, or the reason none fits.
Layout best_layout(const Piece& piece);

// ---------------------------------------------------------------- fitting (import_fit.cpp)

// The longest piece cut at a bar line that fits; says where it was cut in `report`.
Layout fit_by_bisection(const Piece& piece, const std::string& why,
                        std::vector<std::string>& report);

} // namespace midi::importing
