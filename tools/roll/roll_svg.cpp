#include "tools/roll/roll_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace roll {

namespace {

constexpr double TICK_SECONDS = double(QV_TICK_CLOCK_COUNTS) / QV_TICK_CLOCK_HZ;
constexpr double LEFT = 40, RIGHT = 16; // the note names; room after the end
constexpr double TOP = 48;              // the title and the legend
constexpr double PAGE_GAP = 28;         // the seconds under each page
constexpr int VOICES = 4;
// The header's row under the title: one entry a voice, then the piece's length. Each
// entry has room for "voice 3 (2500 notes)" after its swatch in the 10 px face (at most
// 6.4 px a character, as wide as a digit).
constexpr double LEGEND_STEP = 150;
constexpr double LENGTH_ROOM = 60;
// At most this much across a character of the 14 px bold title.
constexpr double TITLE_PX_PER_CHAR = 11;
// Told apart also by people who see red and green alike.
const char* const COLOUR[VOICES] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7"};

// Makes text fit for XML content and attributes: "A<B" becomes "A&lt;B". Every byte outside
// printable ASCII turns into one question mark, so a two-byte UTF-8 letter gives two.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control bytes are not allowed in XML; bytes above 127 are shown as they are
            // only when they make UTF-8, which is not checked here: keep ASCII.
            out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                       ? '?'
                       : c;
        }
    }
    return out;
}

// The format must take exactly one double. A result longer than the buffer is cut, not written
// past its end.
std::string fmt(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}
std::string num(double v) {
    return fmt("%.2f", v);
}

// Rounds down where plain division rounds toward zero; b must be positive. With b = 12, -1 and -12
// give -1, and -13 gives -2, so pitches below 0 fall into the right octave.
int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

bool black_key(int pitch) {
    // The remainder of a negative number is negative in C++, so 12 is added and the remainder
    // taken again: -2 becomes 10, a black key.
    const int k = ((pitch % 12) + 12) % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

// What the picture's parts are placed by: the pitches drawn (whole octaves, C to B), the
// piece's length, the pages and the picture's size.
struct Layout {
    int low = 0, high = 11;
    std::uint32_t end = 0; // ticks
    int count[VOICES] = {};
    double seconds = 0, page_s = 0;
    int pages = 1;
    double roll_h = 0, page_h = 0, width = 0, height = 0;
    double step = 1; // seconds between the time marks
};

Layout layout(const std::vector<qv_note>& notes, std::uint32_t length, const Options& o) {
    Layout l;
    // Whole octaves around every note (the octave of middle C for a piece with none).
    l.end = length;
    if (!notes.empty()) {
        l.low = l.high = notes[0].pitch;
        for (const qv_note& n : notes) {
            l.low = std::min<int>(l.low, n.pitch);
            l.high = std::max<int>(l.high, n.pitch);
            l.end = std::max(l.end, n.tick + n.length);
            ++l.count[n.voice % VOICES];
        }
        l.low = 12 * floor_div(l.low, 12);
        l.high = 12 * floor_div(l.high, 12) + 11;
    }
    l.seconds = l.end * TICK_SECONDS;
    // A page is at most the piece's own length, so a short piece is not drawn on a wide page.
    const double full = std::max(l.seconds, 1.0);
    l.page_s = o.seconds_per_page > 0 ? std::min(o.seconds_per_page, full) : full;
    l.pages = std::max(1, static_cast<int>(std::ceil(l.seconds / l.page_s - 1e-9)));
    l.roll_h = (l.high - l.low + 1) * PX_PER_PITCH;
    l.page_h = l.roll_h + PAGE_GAP;
    // However short the piece, the picture is wide enough for its header, so that no
    // label overlaps another or leaves the picture; the roll itself keeps its scale.
    const double header_w =
        std::max(VOICES * LEGEND_STEP + LENGTH_ROOM, o.title.size() * TITLE_PX_PER_CHAR);
    l.width = LEFT + std::max(l.page_s * PX_PER_SECOND, header_w) + RIGHT;
    l.height = TOP + l.pages * l.page_h;
    // About one mark every 60 px or more.
    l.step = l.seconds > 240 ? 10 : l.seconds > 60 ? 5 : 1;
    return l;
}

// The picture's start, its title and the legend: a swatch and the number of notes for
// each voice, then the piece's length.
void header(std::string& s, const Layout& l, const std::string& title) {
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(l.width) + "\" height=\"" +
         num(l.height) + "\" viewBox=\"0 0 " + num(l.width) + " " + num(l.height) +
         "\" font-family=\"sans-serif\" font-size=\"10\" data-ticks=\"" + std::to_string(l.end) +
         "\" data-px-per-tick=\"" + fmt("%.6f", PX_PER_SECOND * TICK_SECONDS) +
         "\" data-px-per-pitch=\"" + num(PX_PER_PITCH) + "\">\n";
    s += "<title>" + escaped(title) + "</title>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    s += "<text x=\"" + num(LEFT) + "\" y=\"18\" font-size=\"14\" font-weight=\"bold\">" +
         escaped(title) + "</text>\n";
    double lx = LEFT;
    for (int v = 0; v < VOICES; ++v) {
        s += "<g class=\"legend\"><rect x=\"" + num(lx) +
             "\" y=\"28\" width=\"14\" height=\"8\" fill=\"" + COLOUR[v] + "\"/><text x=\"" +
             num(lx + 18) + "\" y=\"36\">voice " + std::to_string(v) + " (" +
             std::to_string(l.count[v]) + " notes)</text></g>\n";
        lx += LEGEND_STEP;
    }
    s += "<text class=\"length\" x=\"" + num(lx) + "\" y=\"36\">" + fmt("%.1f s", l.seconds) +
         "</text>\n";
}

// One page's keyboard rows from top to bottom: the black keys shaded, a line and a name
// under every C. right: where the page's time ends.
void keys(std::string& s, const Layout& l, double top, double right) {
    for (int q = l.low; q <= l.high; ++q) {
        const double y = top + (l.high - q) * PX_PER_PITCH;
        if (black_key(q))
            s += "<rect x=\"" + num(LEFT) + "\" y=\"" + num(y) + "\" width=\"" + num(right - LEFT) +
                 "\" height=\"" + num(PX_PER_PITCH) + "\" fill=\"#f0f0f0\"/>\n";
        if (((q % 12) + 12) % 12 == 0) {
            const double yb = y + PX_PER_PITCH; // the octave line under its C
            s += "<line x1=\"" + num(LEFT) + "\" y1=\"" + num(yb) + "\" x2=\"" + num(right) +
                 "\" y2=\"" + num(yb) + "\" stroke=\"#999999\" stroke-width=\"0.6\"/>\n";
            s += "<text x=\"" + num(LEFT - 4) + "\" y=\"" + num(yb) + "\" text-anchor=\"end\">" +
                 note_name(q) + "</text>\n";
        }
    }
}

// One page's time marks from t0 to t1 s, each a line across the roll and a label under it.
void time_marks(std::string& s, const Layout& l, double top, double t0, double t1) {
    for (double t = std::ceil(t0 / l.step) * l.step; t <= t1 + 1e-9; t += l.step) {
        const double x = LEFT + (t - t0) * PX_PER_SECOND;
        const int whole = static_cast<int>(std::lround(t));
        char label[16];
        std::snprintf(label, sizeof label, "%d:%02d", whole / 60, whole % 60);
        s += "<line x1=\"" + num(x) + "\" y1=\"" + num(top) + "\" x2=\"" + num(x) + "\" y2=\"" +
             num(top + l.roll_h) + "\" stroke=\"#dddddd\" stroke-width=\"0.6\"/>\n";
        s += "<text x=\"" + num(x) + "\" y=\"" + num(top + l.roll_h + 12) +
             "\" text-anchor=\"middle\" fill=\"#555555\">" + label + "</text>\n";
    }
}

// The notes that start on page p (from t0 s), each cut at the page's end.
void page_notes(std::string& s, const Layout& l, const std::vector<qv_note>& notes, int p,
                double top, double t0) {
    for (const qv_note& n : notes) {
        const double start = n.tick * TICK_SECONDS;
        if (start < t0 - 1e-9 || (start >= t0 + l.page_s - 1e-9 && p + 1 < l.pages)) continue;
        const double x = LEFT + (start - t0) * PX_PER_SECOND;
        const double w =
            std::max(1.0, std::min(n.length * TICK_SECONDS, t0 + l.page_s - start) * PX_PER_SECOND);
        const double y = top + (l.high - n.pitch) * PX_PER_PITCH;
        const std::string name = note_name(n.pitch);
        s += "<rect class=\"note\" x=\"" + num(x) + "\" y=\"" + num(y + 0.5) + "\" width=\"" +
             num(w) + "\" height=\"" + num(PX_PER_PITCH - 1) + "\" rx=\"1\" fill=\"" +
             COLOUR[n.voice % VOICES] + "\" data-tick=\"" + std::to_string(n.tick) +
             "\" data-length=\"" + std::to_string(n.length) + "\" data-pitch=\"" +
             std::to_string(n.pitch) + "\" data-voice=\"" + std::to_string(n.voice) + "\"><title>" +
             name + ", voice " + std::to_string(n.voice) + ", " + fmt("%.2f s", start) +
             "</title></rect>\n";
    }
}

} // namespace

// Pitch 0 is C4. For -1 the octave is -1 and the index -1 + 12 = 11, which gives B3; the index
// stays within 0 to 11 for any sign.
std::string note_name(int pitch) {
    static const char* const NAMES[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B"};
    const int octave = floor_div(pitch, 12);
    return std::string(NAMES[pitch - 12 * octave]) + std::to_string(4 + octave);
}

std::string svg(const qv_piece* piece, const Options& o) {
    std::vector<qv_note> notes(qv_notes(piece, nullptr, 0));
    qv_notes(piece, notes.data(), notes.size());
    const Layout l = layout(notes, qv_length_ticks(piece), o);

    std::string s;
    header(s, l, o.title);
    for (int p = 0; p < l.pages; ++p) {
        const double top = TOP + p * l.page_h;
        const double t0 = p * l.page_s, t1 = std::min(l.seconds, t0 + l.page_s);
        const double right = LEFT + (t1 - t0) * PX_PER_SECOND;
        s += "<g class=\"page\" data-from=\"" + num(t0) + "\">\n";
        keys(s, l, top, right);
        time_marks(s, l, top, t0, t1);
        s += "<rect x=\"" + num(LEFT) + "\" y=\"" + num(top) + "\" width=\"" + num(right - LEFT) +
             "\" height=\"" + num(l.roll_h) +
             "\" fill=\"none\" stroke=\"#666666\" stroke-width=\"0.8\"/>\n";
        page_notes(s, l, notes, p, top, t0);
        s += "</g>\n";
    }
    s += "</svg>\n";
    return s;
}

} // namespace roll
