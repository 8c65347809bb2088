#include "app/program_host.h"

#include "device/emulated_device.h"
#include "device/sound_factory.h"
#include "host/host_directory.h"
#include "host/host_files.h"
#include "host/locale.h"
#include "host/ppdev_port.h"
#include "host/screen.h"
#include "host/signal_watch.h"
#include "host/terminal.h"
#include "host/tick_thread.h"
#include "platform/platform.h"
#include "platform/quote.h"
#include "player/sequencer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace platform {

namespace {

// Reached by the signal watch only through its actions, and set up and taken down with
// the watch held.
struct Host {
    std::unique_ptr<device::Sound> sound;
    std::unique_ptr<device::EmulatedDevice> device;
    std::unique_ptr<PpdevPort> parport;
    std::unique_ptr<ThreadTickSource> ticks;
    std::unique_ptr<TerminalConsole> console;
    std::unique_ptr<ScreenConsole> screen;
    std::unique_ptr<HostDirectory> directory;
    HostFiles files;
} host;

// Stops the ticks, silences the device and finishes the sound. A normal end comes from
// the menu, after every piece has already been switched off; a break may come mid-piece.
void wind_down(bool broken) {
    if (broken) leave_screen();
    if (host.ticks) host.ticks->shutdown();
    if (broken && host.ticks && bios_lpt_base() != 0 && host.ticks->ticks() > 0)
        send_all_notes_off();
    if (host.device) host.device->flush_log();
    if (host.sound) host.sound->finish();
}

void stop_for_a_while() {
    if (host.ticks) host.ticks->suspend();
    if (host.device) host.device->flush_log(); // no tick runs now
    if (host.sound) host.sound->pause(true);
}

void go_on() {
    if (host.sound) host.sound->pause(false);
    if (host.ticks) host.ticks->resume();
    redraw_screen();
}

bool normal_end = false;

} // namespace

bool open_host(const HostConfig& cfg, std::string& error) {
    auto ticks = std::make_unique<ThreadTickSource>(cfg.clock == ClockKind::fast);
    set_tick_source(ticks.get());

    // The outputs, while nothing else runs: one that cannot be created refuses the start.
    // Opening them never waits.
    std::unique_ptr<device::Sound> sound;
    std::unique_ptr<device::EmulatedDevice> device;
    std::unique_ptr<PpdevPort> parport;
    switch (cfg.port) {
    case PortKind::none:
        break;
    case PortKind::parport:
        parport = PpdevPort::open(cfg.port_path);
        set_port(parport.get());
        break;
    default:
        device = std::make_unique<device::EmulatedDevice>(cfg.device_mode(), cfg.late_reads,
                                                          nullptr, cfg.device_log);
        if (!device->log_error().empty()) {
            error = "cannot create the device log " + quote_for_message(cfg.device_log) + ": " +
                    device->log_error();
            set_tick_source(nullptr);
            return false;
        }
        sound = device::make_sound(cfg.audio, cfg.audio_path, error);
        if (!error.empty()) {
            set_tick_source(nullptr);
            return false;
        }
        device->set_sound(sound.get());
        set_port(device.get());
        // The log is written out whenever the ticks stop, not only at the end.
        ticks->on_stop([d = device.get()] { d->flush_log(); });
        break;
    }

    with_signal_watch_held([&] {
        host.sound = std::move(sound);
        host.device = std::move(device);
        host.parport = std::move(parport);
        host.ticks = std::move(ticks);
        // Taking the terminal with the watch held: a stop or a continue never sees half of it.
        host.console =
            std::make_unique<TerminalConsole>(STDIN_FILENO, STDOUT_FILENO, locale_is_utf8());
        host.screen =
            std::make_unique<ScreenConsole>(*host.console, isatty(STDOUT_FILENO), STDOUT_FILENO);
        host.screen->before_wait(out_flush);
        set_console(host.screen.get());
        host.directory = std::make_unique<HostDirectory>(".");
        set_directory(host.directory.get());
        set_files(&host.files);
        set_signal_actions({[] { wind_down(!normal_end); }, stop_for_a_while, go_on});
    });
    return true;
}

int close_host() {
    out_flush();
    with_signal_watch_held([] { normal_end = true; });
    end_run();
    TerminalConsole::restore();
    bool failed = false;
    with_signal_watch_held([&] {
        failed = (host.console && host.console->write_failed()) ||
                 (host.device && host.device->log_failed()) || (host.sound && host.sound->failed());
        set_signal_actions({});
        set_console(nullptr);
        set_directory(nullptr);
        set_files(nullptr);
        set_port(nullptr);
        host.screen.reset();
        host.console.reset();
        host.directory.reset();
        host.device.reset();
        host.parport.reset();
        host.sound.reset();
        host.ticks.reset();
        set_tick_source(nullptr);
    });
    if (close(STDOUT_FILENO) != 0 && !failed) {
        std::fprintf(stderr, "quorvelandine: cannot write to standard output: %s\n",
                     std::strerror(errno));
        failed = true;
    }
    end_by_a_break_taken();
    return failed ? 1 : 0;
}

} // namespace platform
