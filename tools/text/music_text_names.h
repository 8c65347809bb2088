// The words of the music text form, shared by the assembler and the disassembler. The
// codes they stand for are the music file format's (builder/music_format.h), and so are
// the words that begin a record and the comment mark, by which a program knows the text.
#pragma once

#include "builder/music_format.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace musictext {

using namespace core;

// The parser's message for a refused record, without its newline.
std::string refusal_text(const Record& r);

// The walk's length for data of any size: beyond what it counts, the loader has refused
// the file long before.
inline std::int32_t walk_length(std::size_t size) {
    constexpr std::size_t most = 0x7FFFFFFF;
    return static_cast<std::int32_t>(size < most ? size : most);
}

// Duration codes 0-11 by name: a quarter note of 32 ticks is a lively 137 a minute; there
// is no whole note.
constexpr const char* DURATION_NAMES[DURATION_CODES] = {
    "1/64", "1/64.", "1/32", "1/32.", "1/16", "1/16.", "1/8", "1/8.", "1/4", "1/4.", "1/2", "1/2.",
};

// Note names: a letter for the scale degree, an accidental, an octave.
constexpr const char* LETTERS = "CDEFGAB";
constexpr const char* ACCIDENTAL_NAMES[4] = {"", "#", "b", "n"};
constexpr char ACCIDENTAL_CHARS[] = "#bn"; // accidentals 1, 2, 3
constexpr int LOWEST_OCTAVE = 3;           // note code 0 is C3, code 28 middle C (C4)

// Voice commands by code.
constexpr const char* COMMAND_NAMES[VOICE_COMMANDS] = {"null",   "goto",    "play", "transpose",
                                                       "volume", "display", "count"};

} // namespace musictext
