/*
 * Turns the arguments into a CommandLine that says what to do, and carries out its simpler parts.
 * parse_command_line() works on the text alone. answer_at_once() settles help, version and
 * refusals, and gives -1 for the rest. For a menu or files, look_at_pieces() looks the words up on
 * disk and may change the action, and enter_directory() moves into a directory. Messages about bad
 * arguments or paths end with try_help()'s pointer to --help.
 */
#include "host/command_line.h"

#include "host/player_keys.h"
#include "platform/quote.h"
#include "platform/tell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QV_VERSION
#error "QV_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace host {

namespace {

constexpr std::size_t USAGE_WIDTH = 80;

const char* const USAGE_TOP =
    "Usage: quorvelandine [DIRECTORY]\n"
    "       quorvelandine FILE.MUS...\n"
    "       quorvelandine --render FILE.MUS... -o OUT\n"
    "Lists the music files (NAME.MUS) of DIRECTORY, the current directory by\n"
    "default, and plays the one you choose; given music files, plays them in turn.\n"
    "\n"
    "  -h, --help      show this text and exit\n"
    "  -V, --version   show the name and version and exit\n"
    "  --render FILE.MUS... -o OUT\n"
    "                  play pieces without the menu into sound files: OUT is a file,\n"
    "                  - for standard output, or DIR/ for one NAME.wav per piece\n"
    "                  (DIR/ is made if it is missing, one level, as mkdir does);\n"
    "                  OUT's ending gives the format: .wav, .flac, .ogg or .opus\n"
    "  -o OUT, --output OUT, --output=OUT\n"
    "                  the three ways of naming --render's OUT\n"
    "  --voices LIST   render only these voices (0 to 3), as 0,2\n"
    "  --stems         a file for each voice: NAME.voice0.wav to NAME.voice3.wav\n"
    "  --repeat N      play each piece 1 + N times, the passes with no gap\n"
    "  --tempo F       the ticks a second times F, 0.25 to 4; the pitch stays\n"
    "  --fade SECONDS  fade the last SECONDS out, to the switch-off after the piece\n"
    "  --rate HZ       frames a second, 8000 to 192000 (44100; for .opus 48000)\n"
    "  --start TIME, --end TIME\n"
    "                  from and to TIME of the render (seconds, or m:ss)\n"
    "\n"
    "Keys in the menu: a-z plays a piece, any key stops it, * toggles debugging,\n"
    "ESC quits.\n";

const char* const USAGE_END =
    "\n"
    "Environment (the first value is the default):\n"
    "  QUORVELANDINE_PORT=sim|none|sim:dead|sim:stuck|sim:late=N|/dev/parportN\n"
    "  QUORVELANDINE_CLOCK=real|fast   (fast: ticks back to back while playing)\n"
    "  QUORVELANDINE_AUDIO=auto|off|FILE.wav\n"
    "  QUORVELANDINE_DEVICE_LOG=FILE   (the bytes the device took, tick by tick)\n"
    "  SDL_AUDIODRIVER=pulseaudio|pipewire|alsa|...   (the audio output for auto)\n"
    "\n"
    "The manual: man quorvelandine; the music text form: man 5 quorvelandine-text.\n";

// --render's options with a value (--tempo 1.5 or --tempo=1.5), and the one without.
const char* const RENDER_VALUE_OPTIONS[] = {"voices", "repeat", "tempo", "fade",
                                            "rate",   "start",  "end"};
const char* const RENDER_FLAG = "stems";

// Starts from a fresh CommandLine, so nothing gathered before the refusal is handed on.
// refuse("only one -o") gives the error "only one -o; try 'quorvelandine --help'".
CommandLine refuse(const std::string& why) {
    CommandLine c;
    c.action = CommandLine::Action::refuse;
    c.error = why + try_help("quorvelandine");
    return c;
}

} // namespace

std::string try_help(const char* program) {
    return std::string("; try '") + program + " --help'";
}

const char* usage_text() {
    // Built on the first call and kept for the rest of the run, so the pointer from c_str() stays
    // valid for callers.
    static const std::string text = USAGE_TOP + player_keys_wrapped(USAGE_WIDTH) + USAGE_END;
    return text.c_str();
}

std::string version_line(const char* program) {
    return std::string(program) + " " QV_VERSION "\n";
}

namespace {

// Whether a is one of --render's own options; name and value then tell it, or name is ""
// and value why it is refused (a value missing).
bool render_option(const std::string& a, int& i, int argc, const char* const* argv,
                   std::string& name, std::string& value) {
    // Matched whole, so --stems=1 does not count here and ends as an unknown option; value stays
    // empty.
    if (a == std::string("--") + RENDER_FLAG) {
        name = RENDER_FLAG;
        return true;
    }
    for (const char* o : RENDER_VALUE_OPTIONS) {
        const std::string dashed = std::string("--") + o;
        // The "=" is part of the match, so --tempos is not taken for --tempo. For --tempo=1.5,
        // dashed has 7 characters and the value starts at 8: "1.5".
        if (a.rfind(dashed + "=", 0) == 0) {
            name = o;
            value = a.substr(dashed.size() + 1);
            return true;
        }
        if (a == dashed) {
            if (i + 1 >= argc) {
                value = "option " + a + " needs a value";
                return true;
            }
            name = o;
            // i is the caller's loop index: moving it on keeps the value from being read again as
            // a word. Whatever comes next is taken, even if it starts with a dash.
            value = argv[++i];
            return true;
        }
    }
    return false;
}

} // namespace

// Options and words may come in any order, so whether they fit together is judged after the loop.
// A refusal inside it is for what is wrong in itself, such as a missing value or a repeated
// option.
CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine c;
    bool options_over = false, render = false, have_out = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty argument count as words, and after "--" everything does, so "--
        // -odd" names the directory "-odd".
        if (options_over || a == "-" || a.empty() || a[0] != '-') {
            words.push_back(a);
        } else if (a == "--") {
            options_over = true;
        } else if (a == "-h" || a == "--help") {
            c.action = CommandLine::Action::help;
            // Later arguments are not looked at, but a wrong one before this has already been
            // refused: "--help --bogus" is help, "--bogus --help" a refusal.
            return c;
        } else if (a == "-V" || a == "--version") {
            c.action = CommandLine::Action::version;
            return c;
        } else if (a == "--render") {
            render = true;
        } else if (a == "-o" || a.rfind("--output=", 0) == 0 || a == "--output") {
            if (have_out) return refuse("only one -o");
            if (a.rfind("--output=", 0) == 0) {
                // Nine is the length of "--output=", so --output=x.wav gives x.wav.
                c.render_out = a.substr(9);
            } else {
                if (i + 1 >= argc) return refuse("option " + a + " needs a file name");
                c.render_out = argv[++i];
            }
            if (c.render_out.empty()) return refuse("option -o needs a file name");
            have_out = true;
        } else if (std::string name, value; render_option(a, i, argc, argv, name, value)) {
            if (name.empty()) return refuse(value);
            for (const auto& o : c.render_options)
                if (o.first == name) return refuse("only one --" + name);
            c.render_options.emplace_back(name, value);
        } else {
            return refuse("unknown option " + platform::quote_for_message(a));
        }
    }
    if (!render) {
        if (have_out) return refuse("option -o is only for --render");
        if (!c.render_options.empty())
            return refuse("option --" + c.render_options.front().first + " is only for --render");
        // A single word goes into both directory and files while the action stays menu;
        // look_at_pieces() makes it files if it is no directory. With no word, directory stays
        // ".".
        if (words.size() == 1) c.directory = words[0];
        if (words.size() > 1) c.action = CommandLine::Action::files;
        c.files = words;
        return c;
    }
    if (words.empty()) return refuse("--render needs at least one FILE.MUS");
    if (!have_out) return refuse("--render needs -o OUT");
    if (words.size() > 1 && c.render_out == "-")
        return refuse("several pieces cannot all go to standard output (-o DIR/ writes one each)");
    c.action = CommandLine::Action::render;
    // Pieces to render go here and files stays empty, so look_at_pieces() leaves this action as it
    // is.
    c.render_files = words;
    return c;
}

// Status 2 is for a refused command line, 1 for output that could not be written.
int answer_at_once(const CommandLine& cl) {
    std::string text;
    switch (cl.action) {
    case CommandLine::Action::refuse:
        platform::tell("%s", cl.error.c_str());
        return 2;
    case CommandLine::Action::help:
        text = usage_text();
        break;
    case CommandLine::Action::version:
        text = version_line("quorvelandine");
        break;
    default:
        return -1;
    }
    // Flushed here because standard output may be buffered: a full disk may show only when the
    // bytes are written out, too late for the exit status.
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        platform::tell("cannot write to standard output: %s", std::strerror(errno));
        return 1;
    }
    return 0;
}

bool look_at_pieces(CommandLine& cl, std::string& error) {
    if (cl.files.empty()) return true; // the current directory's menu
    for (const std::string& w : cl.files) {
        struct stat st;
        // stat() follows symbolic links, so a link to a directory counts as a directory. The first
        // word that fails ends the loop.
        if (stat(w.c_str(), &st) != 0) {
            error = "cannot read " + platform::quote_for_message(w) + ": " + std::strerror(errno) +
                    try_help("quorvelandine");
            return false;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        // parse_command_line() has already set the menu action and the directory for a single
        // word.
        if (cl.files.size() == 1) return true; // a menu
        error = platform::quote_for_message(w) +
                " is a directory: give one directory for its menu, or music files to play" +
                try_help("quorvelandine");
        return false;
    }
    // Reached only when no word is a directory; this turns a single file's menu action into files.
    cl.action = CommandLine::Action::files;
    return true;
}

bool enter_directory(const std::string& dir, std::string& error) {
    auto refuse = [&] { // while errno is the failing call's
        error = "cannot read the directory " + platform::quote_for_message(dir) + ": " +
                std::strerror(errno) + try_help("quorvelandine");
        return false;
    };
    // Opened first so that a directory we may enter but not list is refused too.
    DIR* d = opendir(dir.c_str());
    if (!d) return refuse();
    if (chdir(dir.c_str()) != 0) {
        // Builds the message before closedir(), which could change errno.
        refuse();
        closedir(d);
        return false;
    }
    if (closedir(d) != 0) return refuse();
    return true;
}

} // namespace host
