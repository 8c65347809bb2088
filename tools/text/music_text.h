// The music text form: a readable line-per-item rendering of a music file, and the two
// directions between it and the file's bytes.
#pragma once

#include "builder/music_format.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace musictext {

// Written in terms of the music format.
using namespace core;

// The player loads no file larger than this.
constexpr std::size_t MAX_FILE_BYTES = MAX_MUSIC_BYTES;

struct Message {
    int line = 0;   // 1-based
    int column = 0; // 1-based, in bytes
    std::string text;
};

struct Assembly {
    std::vector<std::uint8_t> bytes; // meaningful only when errors is empty
    std::vector<Message> errors;
    std::vector<Message> warnings; // the file is still made
};

// Turns music text into the bytes of a music file. Every problem found is reported;
// when there is any error the bytes are not to be used.
Assembly assemble(std::string_view text);

struct Disassembly {
    std::string text;     // the text form of everything that could be read
    bool accepted = true; // whether the player's parser takes the file
    std::string reason;   // the parser's message when it refuses, without the newline
    std::size_t stop = 0; // where reading stopped: the length, or the refused record's start
};

// Writes a music file as text. For a file the player accepts, assembling the text gives
// back the same bytes; otherwise the text shows what could be read and ends with the
// parser's reason in a comment.
Disassembly disassemble(std::span<const std::uint8_t> bytes);

// Names used by both directions.
const char* duration_name(int code); // nullptr for codes outside the table
std::string note_name(int code);     // empty for codes that are no note

} // namespace musictext
