/*
 * Owns the objects behind the_player for one run. open_host builds the ticks and the outputs as
 * locals, so a refused start leaves the_host untouched, then moves them in with the signal watch
 * held, adds the console and directory, and sets the signal actions last. Those actions end, pause
 * or resume playing through the_host. close_host marks the end as normal before it ends the run,
 * then collects the failures and destroys the objects. the_player holds bare pointers to them,
 * which are cleared as the objects go.
 */
#include "app/program_host.h"

#include "app/device_settings.h"
#include "app/wiring.h"
#include "audio/sound_factory.h"
#include "device/emulated_device.h"
#include "host/host_directory.h"
#include "host/host_files.h"
#include "host/locale.h"
#include "host/ppdev_port.h"
#include "host/screen.h"
#include "host/signal_watch.h"
#include "host/terminal.h"
#include "host/tick_thread.h"
#include "platform/platform.h"
#include "platform/tell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace app {

core::Shell the_player;

namespace {

// Reached by the signal watch only through its actions, and set up and taken down with
// the watch held.
struct Host {
    std::unique_ptr<device::Sound> sound;
    std::unique_ptr<device::EmulatedDevice> device;
    std::unique_ptr<host::PpdevPort> parport;
    std::unique_ptr<host::ThreadTickSource> ticks;
    std::unique_ptr<host::TerminalConsole> console;
    std::unique_ptr<host::ScreenConsole> screen;
    std::unique_ptr<host::HostDirectory> directory;
    host::HostFiles files;
} the_host;

// A break, or the end after the last piece.
void end_playing(bool broken) {
    if (broken) host::leave_screen();
    // With a real port or none, the device and the sound are null here.
    app::wind_down({the_host.ticks.get(), the_host.device.get(), the_host.sound.get(), &the_player},
                   broken);
}

void stop_for_a_while() {
    if (the_host.ticks) the_host.ticks->suspend();
    if (the_host.device) the_host.device->flush_log(); // no tick runs now
    if (the_host.sound) the_host.sound->pause(true);
}

void go_on() {
    // The reverse order of stop_for_a_while: the sound runs again before a tick can reach it.
    if (the_host.sound) the_host.sound->pause(false);
    if (the_host.ticks) the_host.ticks->resume();
    host::redraw_screen();
}

// False until close_host sets it, so an end that comes earlier counts as a break.
bool normal_end = false;

} // namespace

bool open_host(const host::HostConfig& cfg, std::string& error) {
    auto ticks = std::make_unique<host::ThreadTickSource>(cfg.clock == host::ClockKind::fast);

    // The outputs, while nothing else runs: one that cannot be created refuses the start.
    // Opening them never waits.
    std::unique_ptr<device::Sound> sound;
    std::unique_ptr<device::EmulatedDevice> device;
    std::unique_ptr<host::PpdevPort> parport;
    switch (cfg.port) {
    case host::PortKind::none:
        the_player.the_ticks = ticks.get();
        break;
    case host::PortKind::parport:
        the_player.the_ticks = ticks.get();
        parport = host::PpdevPort::open(cfg.port_path);
        the_player.the_port = parport.get();
        break;
    default:
        device = wire_emulated_device(cfg, *ticks, nullptr, the_player, error);
        if (!device) return false;
        sound = audio::make_sound(sound_kind(cfg.audio), cfg.audio_path, error);
        if (!error.empty()) {
            // The local device and ticks are destroyed on return, so the_player must not keep
            // pointing at them.
            the_player.the_port = nullptr;
            the_player.the_ticks = nullptr;
            return false;
        }
        device->set_sound(sound.get());
        break;
    }

    host::with_signal_watch_held([&] {
        // Moving a unique_ptr leaves its object in place, so the pointers already given to
        // the_player and the device stay good.
        the_host.sound = std::move(sound);
        the_host.device = std::move(device);
        the_host.parport = std::move(parport);
        the_host.ticks = std::move(ticks);
        // Taking the terminal with the watch held: a stop or a continue never sees half of it.
        the_host.console = std::make_unique<host::TerminalConsole>(STDIN_FILENO, STDOUT_FILENO,
                                                                   host::locale_is_utf8());
        the_host.screen = std::make_unique<host::ScreenConsole>(
            *the_host.console, isatty(STDOUT_FILENO), STDOUT_FILENO);
        // Puts out buffered text, such as a prompt, before the program waits.
        the_host.screen->before_wait([] { the_player.out_flush(); });
        the_player.the_console = the_host.screen.get();
        the_host.directory = std::make_unique<host::HostDirectory>(".");
        the_player.the_directory = the_host.directory.get();
        the_player.the_files = &the_host.files;
        host::set_signal_actions({[] { end_playing(!normal_end); }, stop_for_a_while, go_on});
    });
    return true;
}

int close_host() {
    the_player.out_flush();
    // Set before end_run, since end_playing takes its broken flag from this when it runs.
    host::with_signal_watch_held([] { normal_end = true; });
    host::end_run();
    host::TerminalConsole::restore();
    bool failed = false;
    host::with_signal_watch_held([&] {
        // Read before the resets below, which destroy the objects that know whether they failed.
        failed = (the_host.console && the_host.console->write_failed()) ||
                 (the_host.device && the_host.device->log_failed()) ||
                 (the_host.sound && the_host.sound->failed());
        // Cleared first, so no signal action can reach an object being destroyed.
        host::set_signal_actions({});
        the_player.the_console = nullptr;
        the_player.the_directory = nullptr;
        the_player.the_files = nullptr;
        the_player.the_port = nullptr;
        // Goes before the console it was built on, as the device below goes before the sound it
        // was given.
        the_host.screen.reset();
        the_host.console.reset();
        the_host.directory.reset();
        the_host.device.reset();
        the_host.parport.reset();
        the_host.sound.reset();
        the_player.the_ticks = nullptr;
        the_host.ticks.reset();
    });
    // close can report a write error that came late; it is told only when no output has failed
    // already.
    if (close(STDOUT_FILENO) != 0 && !failed) {
        platform::tell("cannot write to standard output: %s", std::strerror(errno));
        failed = true;
    }
    host::end_by_a_break_taken();
    return failed ? 1 : 0;
}

} // namespace app
