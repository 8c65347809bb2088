// The program's command line: the directory to play from, the files to play, help,
// version, rendering.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

struct CommandLine {
    enum class Action { menu, files, help, version, render, refuse };
    Action action = Action::menu;
    std::string directory = ".";    // menu: where the pieces are
    std::vector<std::string> files; // files: the pieces to play, in turn
    std::vector<std::string> render_files;
    std::string render_out; // "-": standard output; ending in '/' or a directory: one per piece
    // --render's other options as given, by name without the dashes ("voices", "stems",
    // ...), each with its value ("" for --stems); render.cpp tells what they mean.
    std::vector<std::pair<std::string, std::string>> render_options;
    std::string error; // refuse: the line to tell, without the program's name
};

// What argv asks for. Refusals name the offending word and point to --help. One word
// stays a menu's directory until look_at_pieces() has seen what it is.
CommandLine parse_command_line(int argc, const char* const* argv);

// The words of a menu or of files looked up: one directory is a menu; one or more files
// (anything that is not a directory) are files to play. false with error set to the line
// to tell, naming the word, when a word names nothing or a directory stands among files.
bool look_at_pieces(CommandLine& cl, std::string& error);

// Answers what needs neither the host nor the menu: --help and --version on standard
// output, a refusal on standard error. The exit status, or -1 to go on.
int answer_at_once(const CommandLine& cl);

// What ends every refusal of a command line: "; try 'PROGRAM --help'".
std::string try_help(const char* program);

// The usage text of --help and the line of --version, each ending in a newline.
const char* usage_text();
std::string version_line(const char* program);

// Makes dir the current directory, so the menu lists and opens its pieces; false with
// error set to the message to tell, naming it, when it does not exist or cannot be read.
bool enter_directory(const std::string& dir, std::string& error);

} // namespace host
