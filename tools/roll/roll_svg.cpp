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

std::string fmt(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}
std::string num(double v) {
    return fmt("%.2f", v);
}

int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

bool black_key(int pitch) {
    const int k = ((pitch % 12) + 12) % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

} // namespace

std::string note_name(int pitch) {
    static const char* const NAMES[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B"};
    const int octave = floor_div(pitch, 12);
    return std::string(NAMES[pitch - 12 * octave]) + std::to_string(4 + octave);
}

std::string svg(const qv_piece* piece, const Options& o) {
    std::vector<qv_note> notes(qv_notes(piece, nullptr, 0));
    qv_notes(piece, notes.data(), notes.size());

    // Whole octaves, C to B, around every note (the octave of middle C for a piece with none).
    int low = 0, high = 11;
    std::uint32_t end = qv_length_ticks(piece);
    int count[VOICES] = {};
    if (!notes.empty()) {
        low = high = notes[0].pitch;
        for (const qv_note& n : notes) {
            low = std::min<int>(low, n.pitch);
            high = std::max<int>(high, n.pitch);
            end = std::max(end, n.tick + n.length);
            ++count[n.voice % VOICES];
        }
        low = 12 * floor_div(low, 12);
        high = 12 * floor_div(high, 12) + 11;
    }
    const double seconds = end * TICK_SECONDS;
    // A page is at most the piece's own length, so a short piece is not drawn on a wide page.
    const double full = std::max(seconds, 1.0);
    const double page_s = o.seconds_per_page > 0 ? std::min(o.seconds_per_page, full) : full;
    const int pages = std::max(1, static_cast<int>(std::ceil(seconds / page_s - 1e-9)));
    const double roll_h = (high - low + 1) * PX_PER_PITCH;
    const double page_h = roll_h + PAGE_GAP;
    // However short the piece, the picture is wide enough for its header, so that no
    // label overlaps another or leaves the picture; the roll itself keeps its scale.
    const double header_w =
        std::max(VOICES * LEGEND_STEP + LENGTH_ROOM, o.title.size() * TITLE_PX_PER_CHAR);
    const double width = LEFT + std::max(page_s * PX_PER_SECOND, header_w) + RIGHT;
    const double height = TOP + pages * page_h;
    // Seconds between the marks: about one mark every 60 px or more.
    const double step = seconds > 240 ? 10 : seconds > 60 ? 5 : 1;

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
         num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"sans-serif\" font-size=\"10\" data-ticks=\"" + std::to_string(end) +
         "\" data-px-per-tick=\"" + fmt("%.6f", PX_PER_SECOND * TICK_SECONDS) +
         "\" data-px-per-pitch=\"" + num(PX_PER_PITCH) + "\">\n";
    s += "<title>" + escaped(o.title) + "</title>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    s += "<text x=\"" + num(LEFT) + "\" y=\"18\" font-size=\"14\" font-weight=\"bold\">" +
         escaped(o.title) + "</text>\n";
    // The legend: a swatch and the number of notes for each voice.
    double lx = LEFT;
    for (int v = 0; v < VOICES; ++v) {
        s += "<g class=\"legend\"><rect x=\"" + num(lx) +
             "\" y=\"28\" width=\"14\" height=\"8\" fill=\"" + COLOUR[v] + "\"/><text x=\"" +
             num(lx + 18) + "\" y=\"36\">voice " + std::to_string(v) + " (" +
             std::to_string(count[v]) + " notes)</text></g>\n";
        lx += LEGEND_STEP;
    }
    s += "<text class=\"length\" x=\"" + num(lx) + "\" y=\"36\">" + fmt("%.1f s", seconds) +
         "</text>\n";

    for (int p = 0; p < pages; ++p) {
        const double top = TOP + p * page_h;
        const double t0 = p * page_s, t1 = std::min(seconds, t0 + page_s);
        const double right = LEFT + (t1 - t0) * PX_PER_SECOND;
        s += "<g class=\"page\" data-from=\"" + num(t0) + "\">\n";
        for (int q = low; q <= high; ++q) {
            const double y = top + (high - q) * PX_PER_PITCH;
            if (black_key(q))
                s += "<rect x=\"" + num(LEFT) + "\" y=\"" + num(y) + "\" width=\"" +
                     num(right - LEFT) + "\" height=\"" + num(PX_PER_PITCH) +
                     "\" fill=\"#f0f0f0\"/>\n";
            if (((q % 12) + 12) % 12 == 0) {
                const double yb = y + PX_PER_PITCH; // the octave line under its C
                s += "<line x1=\"" + num(LEFT) + "\" y1=\"" + num(yb) + "\" x2=\"" + num(right) +
                     "\" y2=\"" + num(yb) + "\" stroke=\"#999999\" stroke-width=\"0.6\"/>\n";
                s += "<text x=\"" + num(LEFT - 4) + "\" y=\"" + num(yb) +
                     "\" text-anchor=\"end\">" + note_name(q) + "</text>\n";
            }
        }
        for (double t = std::ceil(t0 / step) * step; t <= t1 + 1e-9; t += step) {
            const double x = LEFT + (t - t0) * PX_PER_SECOND;
            const int whole = static_cast<int>(std::lround(t));
            char label[16];
            std::snprintf(label, sizeof label, "%d:%02d", whole / 60, whole % 60);
            s += "<line x1=\"" + num(x) + "\" y1=\"" + num(top) + "\" x2=\"" + num(x) + "\" y2=\"" +
                 num(top + roll_h) + "\" stroke=\"#dddddd\" stroke-width=\"0.6\"/>\n";
            s += "<text x=\"" + num(x) + "\" y=\"" + num(top + roll_h + 12) +
                 "\" text-anchor=\"middle\" fill=\"#555555\">" + label + "</text>\n";
        }
        s += "<rect x=\"" + num(LEFT) + "\" y=\"" + num(top) + "\" width=\"" + num(right - LEFT) +
             "\" height=\"" + num(roll_h) +
             "\" fill=\"none\" stroke=\"#666666\" stroke-width=\"0.8\"/>\n";
        for (const qv_note& n : notes) {
            const double start = n.tick * TICK_SECONDS;
            // A note belongs to the page it starts on, and is cut at that page's end.
            if (start < t0 - 1e-9 || (start >= t0 + page_s - 1e-9 && p + 1 < pages)) continue;
            const double x = LEFT + (start - t0) * PX_PER_SECOND;
            const double w = std::max(1.0, std::min(n.length * TICK_SECONDS, t0 + page_s - start) *
                                               PX_PER_SECOND);
            const double y = top + (high - n.pitch) * PX_PER_PITCH;
            const std::string name = note_name(n.pitch);
            s += "<rect class=\"note\" x=\"" + num(x) + "\" y=\"" + num(y + 0.5) + "\" width=\"" +
                 num(w) + "\" height=\"" + num(PX_PER_PITCH - 1) + "\" rx=\"1\" fill=\"" +
                 COLOUR[n.voice % VOICES] + "\" data-tick=\"" + std::to_string(n.tick) +
                 "\" data-length=\"" + std::to_string(n.length) + "\" data-pitch=\"" +
                 std::to_string(n.pitch) + "\" data-voice=\"" + std::to_string(n.voice) +
                 "\"><title>" + name + ", voice " + std::to_string(n.voice) + ", " +
                 fmt("%.2f s", start) + "</title></rect>\n";
        }
        s += "</g>\n";
    }
    s += "</svg>\n";
    return s;
}

} // namespace roll
