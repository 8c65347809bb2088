// mus-midi: a music file out as a Standard MIDI File, or a MIDI file in as a music file.
#include "output/safe_output.h"
#include "platform/tell.h"
#include "tools/file_io.h"
#include "tools/midi/midi_export.h"
#include "tools/midi/midi_import.h"
#include "tools/text/music_text.h"
#include "tools/tool_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Control runs in one line: parse fills a Command and checks it, the input is read into memory,
// one of two converters turns it into bytes, and a single write at the end puts them out. Every
// failure before that write returns from main, so bad input or bad usage never touches the output.
// The parsing functions share a convention: -1 means carry on, and 0 or more is the exit status to
// return at once.
const char* const TOOL = "mus-midi";

const char* const USAGE =
    "usage: mus-midi FILE.MUS -o FILE.mid\n"
    "       mus-midi --import SONG.mid [--tracks N,...|--channels N,...] [--layout time|table]\n"
    "                -o SONG.MUS\n"
    "       mus-midi --version\n"
    "Writes a piece as a format 1 MIDI file, one track per voice, one MIDI tick to the\n"
    "score tick; or brings a MIDI file into the music format, saying on standard error\n"
    "what it chose. Tracks are counted from 1 in file order, channels from 1 to 16.\n"
    "--layout table puts the notes on the duration table instead of the file's own time.\n"
    "-o - writes standard output. Exit status: 0 written, 1 bad input or a file that\n"
    "cannot be read or written (nothing is written then), 2 bad usage.\n";

// Appends to out without clearing it, so a repeated option adds to its list. On failure the
// numbers already read stay there: "1,x" leaves 1 behind, which is harmless only because the
// caller then gives up.
bool number_list(const std::string& s, std::vector<int>& out) {
    std::size_t at = 0;
    // The test is <= so that a trailing comma is caught: for "1," the second pass starts at 2, the
    // string's length, finds an empty part and fails. An empty argument fails the same way.
    while (at <= s.size()) {
        std::size_t comma = s.find(',', at);
        std::string part =
            s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Digits only, so no sign or blank gets through, and at most five of them, so atoi sees no
        // more than 99999 and cannot overflow.
        if (part.empty() || part.size() > 5 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out.push_back(std::atoi(part.c_str()));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !out.empty();
}

// The text goes out as it stands, with no tool name before it and no line end added.
void print_lines(const std::string& text) {
    if (!text.empty()) std::fputs(text.c_str(), stderr);
}

int usage_error(const std::string& why) {
    return musictext::usage_error(TOOL, why);
}

struct Command {
    std::string source, output;
    bool import = false;
    midi::ImportOptions options;
};

// The command line's values, checked; -1 when they are good, else the exit status.
int values_ok(const Command& c, bool layout_given) {
    const auto& o = c.options;
    // layout_given is needed because a false options.table looks the same whether --layout time
    // was given or no --layout at all.
    if (!c.import && (!o.tracks.empty() || !o.channels.empty() || layout_given))
        return usage_error("--tracks, --channels and --layout go with --import");
    // Zero is the one value to look for, since number_list lets no negative through. A number
    // beyond the file's last track can only be found once the file is read.
    if (std::find(o.tracks.begin(), o.tracks.end(), 0) != o.tracks.end())
        return usage_error("--tracks counts from 1");
    for (int ch : o.channels)
        if (ch < 1 || ch > 16) return usage_error("--channels takes numbers from 1 to 16");
    // The two lists count together and repeats count too: --tracks 1,2 with --channels 1,2,3 makes
    // five and is refused.
    if (o.tracks.size() + o.channels.size() > 4)
        return usage_error("at most four lines can be named with --tracks and --channels");
    return -1;
}

// -1 when the command line is good, else the exit status.
int parse(int argc, char** argv, Command& c) {
    // Flags rather than tests for empty strings, so that an empty argument still counts as given.
    // Checks that span several options wait until after the loop, which leaves the options free to
    // come in any order.
    bool have_source = false, have_output = false, layout_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (int status = musictext::answer_common_option(TOOL, a, USAGE); status >= 0)
            return status;
        if (a == "-o" || a == "--tracks" || a == "--channels" || a == "--layout") {
            if (i + 1 >= argc) return usage_error(a + " needs an argument");
            // The value is taken whatever it looks like, so "-o --help" names a file and does not
            // ask for help.
            std::string v = argv[++i];
            if (a == "-o") {
                if (have_output) return usage_error("only one -o");
                c.output = v;
                have_output = true;
            } else if (a == "--layout") {
                if (v != "time" && v != "table") return usage_error("--layout takes time or table");
                // Unlike -o, --layout may be repeated, and the last one holds.
                c.options.table = v == "table";
                layout_given = true;
            } else if (!number_list(v, a == "--tracks" ? c.options.tracks : c.options.channels)) {
                return usage_error(a + " takes numbers separated by commas");
            }
        } else if (a == "--import") {
            c.import = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + platform::quote_for_message(a));
        } else {
            // A lone "-" arrives here as the input name, because an option must be longer than one
            // character.
            if (have_source) return usage_error("only one input file");
            c.source = a;
            have_source = true;
        }
    }
    if (!have_source) return usage_error("no input file given");
    if (!have_output) return usage_error("no -o FILE given");
    if (output::is_terminal_output(c.output)) return usage_error(output::TERMINAL_REFUSAL);
    return values_ok(c, layout_given);
}

} // namespace

int main(int argc, char** argv) {
    if (!musictext::start_tool(TOOL)) return 1;
    Command c;
    if (int status = parse(argc, argv, c); status >= 0) return status;
    // This has to come before the write, which would otherwise replace the very file being
    // converted. It counts as bad usage, hence 2.
    if (musictext::output_is_an_input(TOOL, c.output, {c.source})) return 2;
    const std::string &source = c.source, &output = c.output;
    const bool import = c.import;
    const midi::ImportOptions& options = c.options;
    auto input =
        musictext::read_all(TOOL, source, import ? musictext::MIDI_INPUT : musictext::MUSIC_INPUT);
    if (!input) return 1;
    const std::string shown = musictext::shown_input(source);
    const std::string not_written = musictext::shown_output(output);
    std::vector<std::uint8_t> result;
    if (import) {
        midi::Import r = midi::import_midi(input->data(), input->size(), options);
        if (!r.ok) {
            // Only bad data has a place in the file to point at; other refusals, such as a track
            // number the file lacks, are told without a byte offset.
            if (r.bad_data)
                platform::tell_as(TOOL, "%s: byte %zu: %s; %s not written", shown.c_str(),
                                  r.error_offset, r.error.c_str(), not_written.c_str());
            else
                platform::tell_as(TOOL, "%s: %s; %s not written", shown.c_str(),
                                  platform::escape_for_message(r.error).c_str(),
                                  not_written.c_str());
            return 1;
        }
        for (const auto& line : r.report)
            platform::tell_as(TOOL, "%s", platform::escape_for_message(line).c_str());
        result = std::move(r.music);
    } else {
        // A null result means there is no advice and the export goes ahead.
        if (const char* advice = core::other_form_advice(
                reinterpret_cast<const char*>(input->data()), input->size())) {
            platform::tell_as(TOOL, "%s%s; %s not written", shown.c_str(), advice,
                              not_written.c_str());
            return 1;
        }
        midi::Export x = midi::export_midi(*input);
        // Printed before ok is tested, so that on a refusal the player's own words stand above the
        // line saying nothing was written.
        print_lines(x.messages);
        if (!x.ok) {
            platform::tell_as(TOOL, "%s: the player refuses this file; %s not written",
                              shown.c_str(), not_written.c_str());
            return 1;
        }
        for (const auto& line : x.notes)
            platform::tell_as(TOOL, "%s", platform::escape_for_message(line).c_str());
        result = std::move(x.file);
    }
    if (!musictext::write_all(TOOL, output, result)) return 1;
    // Only an import writes a music file, so only then does the name matter to the menu. The
    // warning comes after a successful write and leaves the status at 0.
    if (import) musictext::warn_if_unlisted(TOOL, output);
    return 0;
}
