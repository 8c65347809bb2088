// The program: puts the Linux host behind the machine interfaces, then runs the menu.
#include "device/emulated_device.h"
#include "device/sound_factory.h"
#include "host/command_line.h"
#include "host/host_config.h"
#include "host/host_directory.h"
#include "host/locale.h"
#include "host/ppdev_port.h"
#include "host/screen.h"
#include "host/terminal.h"
#include "host/tick_thread.h"
#include "platform/platform.h"
#include "player/player.h"
#include "shell/render.h"
#include "shell/shell.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// What a break has to put right, set up once before any thread starts.
struct Host {
    std::unique_ptr<device::Sound> sound;
    std::unique_ptr<device::EmulatedDevice> device;
    std::unique_ptr<platform::PpdevPort> parport;
    std::unique_ptr<platform::ThreadTickSource> ticks;
    std::unique_ptr<platform::TerminalConsole> console;
    std::unique_ptr<platform::ScreenConsole> screen;
} host;

std::atomic<bool> ending{false};
sigset_t break_signals;

// Stops the ticks, silences the device and finishes the sound; once only, from whichever
// of the normal end and a break comes first. A normal end comes from the menu, after
// every piece has already been switched off.
bool wind_down(bool broken) {
    if (ending.exchange(true)) return false;
    host.ticks->shutdown();
    if (broken && platform::bios_lpt_base() != 0 && host.ticks->ticks() > 0) send_all_notes_off();
    if (host.device) host.device->flush_log();
    if (host.sound) host.sound->finish();
    return true;
}

void* break_watch(void*) {
    int sig = 0;
    if (sigwait(&break_signals, &sig) != 0) return nullptr;
    if (!wind_down(true)) return nullptr; // the normal end is already under way
    platform::TerminalConsole::restore();
    // End the way a break ends a program, so a calling shell sees the signal.
    std::signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &break_signals, nullptr);
    raise(sig);
    _exit(128 + sig);
}

} // namespace

int main(int argc, char** argv) {
    const platform::CommandLine cl = platform::parse_command_line(argc, argv);
    if (int status = platform::answer_at_once(cl); status >= 0) return status;
    platform::HostConfig cfg;
    std::string error;
    if (!platform::read_host_config(cfg, error)) {
        std::fprintf(stderr, "quorvelandine: %s\n", error.c_str());
        return 2;
    }
    if (cl.action == platform::CommandLine::Action::render) return render::run(cfg, cl);
    if (!platform::enter_directory(cl.directory, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // On a terminal, start-up messages are kept on the screen until a key.
    platform::count_diagnostics();

    // A closed pipe on standard output is reported by write(), not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Breaks are taken by one thread of ours; every thread started later inherits the mask.
    sigemptyset(&break_signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&break_signals, s);
    if (int e = pthread_sigmask(SIG_BLOCK, &break_signals, nullptr); e != 0) {
        std::fprintf(stderr, "quorvelandine: cannot take over Ctrl-C: %s\n", std::strerror(e));
        return 1;
    }

    host.ticks =
        std::make_unique<platform::ThreadTickSource>(cfg.clock == platform::ClockKind::fast);
    platform::set_tick_source(host.ticks.get());

    switch (cfg.port) {
    case platform::PortKind::none:
        break;
    case platform::PortKind::parport:
        host.parport = platform::PpdevPort::open(cfg.port_path);
        platform::set_port(host.parport.get());
        break;
    default:
        host.sound = device::make_sound(cfg.audio);
        host.device = std::make_unique<device::EmulatedDevice>(cfg.device_mode(), cfg.late_reads,
                                                               host.sound.get(), cfg.device_log);
        platform::set_port(host.device.get());
        // The log is written out whenever the ticks stop, not only at the end.
        host.ticks->on_stop([] { host.device->flush_log(); });
        break;
    }

    host.console = std::make_unique<platform::TerminalConsole>(STDIN_FILENO, STDOUT_FILENO,
                                                               platform::locale_is_utf8());
    host.screen = std::make_unique<platform::ScreenConsole>(*host.console, isatty(STDOUT_FILENO));
    host.screen->before_wait(platform::out_flush);
    platform::set_console(host.screen.get());
    platform::HostDirectory directory(".");
    platform::set_directory(&directory);

    pthread_t watcher;
    if (int e = pthread_create(&watcher, nullptr, break_watch, nullptr); e != 0) {
        std::fprintf(stderr, "quorvelandine: cannot start the break watch: %s\n", std::strerror(e));
        return 1;
    }

    debugging = 0;
    menu();
    platform::out_flush();

    wind_down(false);
    platform::TerminalConsole::restore();
    if (close(STDOUT_FILENO) != 0)
        std::fprintf(stderr, "quorvelandine: cannot close standard output: %s\n",
                     std::strerror(errno));
    return 0;
}
