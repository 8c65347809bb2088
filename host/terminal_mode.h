// The terminal's settings while the program runs, and putting them back.
#pragma once

namespace host {

// Turns the input terminal to single keys without echo. False when its settings cannot
// be read; the terminal is then left as it is.
bool terminal_single_keys(int in_fd);
// Stops the output terminal from adding a CR before every LF: the program writes its own.
void terminal_own_newlines(int out_fd);
// Whether a setting was changed that restore_terminal() puts back.
bool terminal_changed();
// Puts back every setting changed, output side first; safe to call more than once and
// from a signal handler.
void restore_terminal();
// For a stop (Ctrl-Z): the shell's settings while stopped, the program's again on
// continue, unless the terminal has been put back for good meanwhile.
void lend_terminal();
void take_terminal_again();

} // namespace host
