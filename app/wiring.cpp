/*
 * Connects an emulated device to the tick source and the machine, and later winds down whichever
 * of these parts exist.
 */
#include "app/wiring.h"

#include "app/device_settings.h"
#include "platform/platform.h"
#include "platform/quote.h"

namespace app {

std::string device_log_refusal(const std::string& path, const std::string& why) {
    return "cannot create the device log " + platform::quote_for_message(path) + ": " + why;
}

std::unique_ptr<device::EmulatedDevice>
wire_emulated_device(const host::HostConfig& cfg, host::ThreadTickSource& ticks,
                     device::Sound* sound, platform::Machine& machine, std::string& error) {
    auto dev = std::make_unique<device::EmulatedDevice>(device_mode(cfg.port), cfg.late_reads,
                                                        sound, cfg.device_log, &ticks);
    // Checked before the machine is touched, so a refusal leaves its pointers as they were.
    if (!dev->log_error().empty()) {
        error = device_log_refusal(cfg.device_log, dev->log_error());
        return nullptr;
    }
    // The hook and the machine hold bare pointers; the caller owns the device.
    ticks.on_stop([d = dev.get()] { d->flush_log(); });
    machine.the_ticks = &ticks;
    machine.the_port = dev.get();
    return dev;
}

void wind_down(const Playing& p, bool broken) {
    if (p.ticks) p.ticks->shutdown();
    if (broken && p.ticks && p.player && p.player->bios_lpt_base() != 0 && p.ticks->ticks() > 0)
        p.player->send_all_notes_off();
    // Flushed after the note-offs, so the log of a broken piece ends with them.
    if (p.device) p.device->flush_log();
    if (p.sound) p.sound->finish();
}

} // namespace app
