// mus-asm: music text in, music file out.
#include "output/safe_output.h"
#include "platform/tell.h"
#include "tools/file_io.h"
#include "tools/text/music_text.h"
#include "tools/tool_options.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const TOOL = "mus-asm";

const char* const USAGE =
    "usage: mus-asm SOURCE -o FILE.MUS\n"
    "       mus-asm --version\n"
    "Turns a piece in the music text form into a music file for the player.\n"
    "SOURCE - reads standard input; -o - writes standard output.\n"
    "Errors are reported as SOURCE:LINE:COLUMN: error: ...; then no file is written.\n"
    "Exit status: 0 written, 1 bad input or a file that cannot be read or written, 2 bad usage.\n";

int usage_error(const std::string& why) {
    return musictext::usage_error(TOOL, why);
}

} // namespace

// Arguments are checked in full before any input is read, and the output is written only after the
// text has assembled without an error. Each failure returns at once with its status.
int main(int argc, char** argv) {
    if (!musictext::start_tool(TOOL)) return 1;
    std::string source, output;
    bool have_source = false, have_output = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A negative status means that the argument is no common option and is examined below; any
        // other ends the program with that status.
        if (int status = musictext::answer_common_option(TOOL, a, USAGE); status >= 0)
            return status;
        if (a == "-o") {
            // The next argument is taken as the name whatever it looks like, so "-o -" works. This
            // test keeps the step past "-o" inside argv.
            if (i + 1 >= argc) return usage_error("-o needs a file name");
            if (have_output) return usage_error("only one -o");
            output = argv[++i];
            have_output = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + platform::quote_for_message(a));
        } else {
            // A lone "-" also arrives here, because an option needs more than one character.
            if (have_source) return usage_error("only one SOURCE");
            source = a;
            have_source = true;
        }
    }
    if (!have_source) return usage_error("no SOURCE given");
    if (!have_output) return usage_error("no -o FILE.MUS given");
    if (output::is_terminal_output(output)) return usage_error(output::TERMINAL_REFUSAL);
    // This has to come before the write, which would otherwise replace the source with its own
    // result.
    if (musictext::output_is_an_input(TOOL, output, {source})) return 2;

    auto text = musictext::read_all(TOOL, source, musictext::TEXT_INPUT);
    if (!text) return 1;
    const std::string shown = musictext::location_name(source);
    // The view does not copy the text, so the buffer must outlive this call.
    auto result = musictext::assemble(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    // Warnings are printed even when errors follow. Messages can quote words of the source, hence
    // the escaping.
    for (const auto& w : result.warnings)
        std::fprintf(stderr, "%s:%d:%d: warning: %s\n", shown.c_str(), w.line, w.column,
                     platform::escape_for_message(w.text).c_str());
    for (const auto& e : result.errors)
        std::fprintf(stderr, "%s:%d:%d: error: %s\n", shown.c_str(), e.line, e.column,
                     platform::escape_for_message(e.text).c_str());
    // Returning here keeps the unusable bytes from write_all, so an existing output file is left
    // as it was.
    if (!result.errors.empty()) {
        platform::tell_as(TOOL, "%zu error%s; %s not written", result.errors.size(),
                          result.errors.size() == 1 ? "" : "s",
                          musictext::shown_output(output).c_str());
        return 1;
    }
    if (!musictext::write_all(TOOL, output, result.bytes)) return 1;
    // The file has been written by now, so this has no effect on the exit status.
    musictext::warn_if_unlisted(TOOL, output);
    return 0;
}
