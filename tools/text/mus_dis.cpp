// mus-dis: any music file shown as music text.
#include "platform/tell.h"
#include "tools/file_io.h"
#include "tools/text/music_text.h"
#include "tools/tool_options.h"

#include <cstdio>
#include <string>

namespace {

const char* const TOOL = "mus-dis";

const char* const USAGE =
    "usage: mus-dis FILE.MUS\n"
    "       mus-dis --version\n"
    "Writes a music file as music text on standard output (FILE.MUS - reads standard input);\n"
    "mus-asm turns the text back into the same bytes.\n"
    "A file the player refuses is shown as far as it can be read, with the player's reason.\n"
    "Exit status: 0 the player accepts the file, 1 it refuses it or it cannot be read, 2 bad "
    "usage.\n";

int usage_error(const std::string& why) {
    return musictext::usage_error(TOOL, why);
}

} // namespace

// The text goes out before the verdict is looked at, so a refused file is still shown and only
// then gives status 1.
int main(int argc, char** argv) {
    if (!musictext::start_tool(TOOL)) return 1;
    std::string path;
    bool have_path = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (int status = musictext::answer_common_option(TOOL, a, USAGE); status >= 0)
            return status;
        // Once a path is known, any further argument is reported as a second file, even one that
        // looks like an option. A lone "-" is too short for an option and becomes the path.
        if ((a.size() > 1 && a[0] == '-') || have_path) {
            return usage_error(have_path ? "only one FILE.MUS"
                                         : "unknown option " + platform::quote_for_message(a));
        }
        path = a;
        have_path = true;
    }
    if (!have_path) return usage_error("no FILE.MUS given");
    auto bytes = musictext::read_all(TOOL, path, musictext::MUSIC_INPUT);
    if (!bytes) return 1;
    auto d = musictext::disassemble(*bytes);
    // Output is buffered, so a full disk may show only at the flush; both results are needed to
    // know that the text got out.
    if (std::fwrite(d.text.data(), 1, d.text.size(), stdout) != d.text.size() ||
        std::fflush(stdout) != 0) {
        std::perror("mus-dis: cannot write standard output");
        return 1;
    }
    // The reason is repeated apart from the text, so it is seen even when standard output goes to
    // a file.
    if (!d.accepted) {
        platform::tell_as(TOOL, "%s: the player refuses this file: %s",
                          musictext::shown_input(path).c_str(), d.reason.c_str());
        return 1;
    }
    return 0;
}
