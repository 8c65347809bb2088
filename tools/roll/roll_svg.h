// The piano roll: a piece's notes, as the library plays them, drawn as an SVG picture.
#pragma once

#include "lib/include/quorvelandine.h"

#include <string>

namespace roll {

struct Options {
    std::string title;           // shown at the top, and the picture's <title>
    double seconds_per_page = 0; // 0: the whole piece on one page, as wide as it is long
};

// Time runs across (seconds marked), pitch up (a line and a name at every C, the black
// keys' rows shaded), one colour per voice with a legend. Every note is one <rect> of
// class "note" that carries its tick, length, pitch and voice as data- attributes; a
// piece longer than a page goes on in pages one under the other.
std::string svg(const qv_piece* piece, const Options& options);

// "C4" for pitch 0, "C#4" for 1, "B3" for -1.
std::string note_name(int pitch);

constexpr double PX_PER_SECOND = 60; // across
constexpr double PX_PER_PITCH = 6;   // up

} // namespace roll
