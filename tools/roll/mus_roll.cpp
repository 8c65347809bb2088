// mus-roll: a piece as a piano roll, an SVG picture of the notes it plays.
#include "builder/music_format.h"
#include "host/host_files.h"
#include "lib/include/quorvelandine.h"
#include "platform/tell.h"
#include "tools/file_io.h"
#include "tools/roll/roll_svg.h"
#include "tools/tool_options.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const TOOL = "mus-roll";

const char* const USAGE =
    "usage: mus-roll FILE.MUS [--page SECONDS] -o FILE.svg\n"
    "       mus-roll --version\n"
    "Draws the notes the player plays as a piano roll: time across, pitch up, one colour a\n"
    "voice. --page puts that many seconds on each page, the pages one under the other;\n"
    "otherwise the picture is as wide as the piece is long. -o - writes standard output.\n"
    "Exit status: 0 written, 1 a file the player refuses or that cannot be read or\n"
    "written (nothing is written then), 2 bad usage.\n";

int usage_error(const std::string& why) {
    return musictext::usage_error(TOOL, why);
}

} // namespace

// The whole command line is settled first; then the source is read, checked and opened, the
// picture is built in memory, and the output is written last. A bad option therefore ends the run
// before the source is read, and a refused piece ends it before write_all is reached.
int main(int argc, char** argv) {
    if (!musictext::start_tool(TOOL)) return 1;
    std::string source, output;
    bool have_source = false, have_output = false;
    roll::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A status of 0 or more ends the run with that status; a negative one lets the loop go on
        // to this tool's own options.
        if (int status = musictext::answer_common_option(TOOL, a, USAGE); status >= 0)
            return status;
        if (a == "-o" || a == "--page") {
            if (i + 1 >= argc) return usage_error(a + " needs an argument");
            // Taking the value here also steps over it, so in "-o --version" the second word is a
            // file name and not an option.
            std::string v = argv[++i];
            if (a == "-o") {
                if (have_output) return usage_error("only one -o");
                output = v;
                have_output = true;
            } else {
                char* end = nullptr;
                double s = std::strtod(v.c_str(), &end);
                // An empty value would leave end on the closing zero and pass the second test, so
                // it is asked for by itself. "2s" stops at the s. The range is written as a
                // negated "inside" test because strtod accepts "nan", which fails every comparison
                // and so is refused.
                if (v.empty() || *end != '\0' || !(s >= 1 && s <= 3600))
                    return usage_error("--page takes seconds from 1 to 3600");
                options.seconds_per_page = s;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + platform::quote_for_message(a));
        } else {
            // A lone "-" also arrives here, since the option branch wants more than one character;
            // it becomes the source and is drawn without a title.
            if (have_source) return usage_error("only one input file");
            source = a;
            have_source = true;
        }
    }
    if (!have_source) return usage_error("no input file given");
    if (!have_output) return usage_error("no -o FILE given");
    if (musictext::output_is_an_input(TOOL, output, {source})) return 2;

    auto input = musictext::read_all(TOOL, source, musictext::MUSIC_INPUT);
    if (!input) return 1;
    const std::string shown = musictext::shown_input(source);
    if (const char* advice =
            core::other_form_advice(reinterpret_cast<const char*>(input->data()), input->size())) {
        platform::tell_as(TOOL, "%s%s; %s not written", shown.c_str(), advice,
                          musictext::shown_output(output).c_str());
        return 1;
    }
    char message[512];
    qv_piece* piece = qv_open(input->data(), input->size(), message, sizeof message);
    if (!piece) {
        platform::tell_as(TOOL, "%s: %s; %s not written", shown.c_str(), message,
                          musictext::shown_output(output).c_str());
        return 1;
    }
    options.title = source == "-" ? "" : host::base_name(source);
    // The returned string owns the finished picture, so the piece can be closed before the write.
    const std::string picture = roll::svg(piece, options);
    qv_close(piece);
    return musictext::write_all(TOOL, output,
                                std::vector<std::uint8_t>(picture.begin(), picture.end()))
               ? 0
               : 1;
}
