// The program: puts the Linux host behind the machine interfaces, then runs the menu (or
// plays the files it was given, or renders them).
#include "app/file_player.h"
#include "app/program_host.h"
#include "app/render.h"
#include "host/command_line.h"
#include "host/host_config.h"
#include "host/screen.h"
#include "host/signal_watch.h"
#include "host/standard_fds.h"
#include "platform/platform.h"
#include "platform/tell.h"
#include "shell/shell.h"

#include <string>

int main(int argc, char** argv) {
    std::string error;
    // Before anything that could block: from here on a break always works.
    if (!host::start_signal_watch(error)) {
        platform::tell("%s", error.c_str());
        return 1;
    }
    // Before anything is opened, so nothing of ours becomes standard input or output.
    if (!host::hold_standard_descriptors()) {
        platform::tell("cannot hold the standard descriptors");
        return 1;
    }
    const host::CommandLine cl = host::parse_command_line(argc, argv);
    if (int status = host::answer_at_once(cl); status >= 0) return status;
    host::HostConfig cfg;
    if (!host::read_host_config(cfg, error)) {
        platform::tell("%s", error.c_str());
        return 2;
    }
    if (cl.action == host::CommandLine::Action::render) return render::run(cfg, cl);
    host::CommandLine pieces = cl;
    if (!host::look_at_pieces(pieces, error)) {
        platform::tell("%s", error.c_str());
        return 2;
    }
    if (pieces.action == host::CommandLine::Action::files) return app::play_files(cfg, pieces);
    if (!host::enter_directory(cl.directory, error)) {
        platform::tell("%s", error.c_str());
        return 2;
    }
    // On a terminal, start-up messages are kept on the screen until a key.
    host::count_diagnostics();

    if (!app::open_host(cfg, error)) {
        platform::tell("%s", error.c_str());
        return 2;
    }
    app::the_player.debugging = 0;
    app::the_player.menu();
    return app::close_host();
}
