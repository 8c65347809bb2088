#include "app/wiring.h"

#include "app/device_settings.h"
#include "platform/platform.h"
#include "platform/quote.h"
#include "player/sequencer.h"

namespace app {

std::string device_log_refusal(const std::string& path, const std::string& why) {
    return "cannot create the device log " + platform::quote_for_message(path) + ": " + why;
}

std::unique_ptr<device::EmulatedDevice> wire_emulated_device(const host::HostConfig& cfg,
                                                             host::ThreadTickSource& ticks,
                                                             device::Sound* sound,
                                                             std::string& error) {
    platform::set_tick_source(&ticks);
    auto dev = std::make_unique<device::EmulatedDevice>(device_mode(cfg.port), cfg.late_reads,
                                                        sound, cfg.device_log);
    if (!dev->log_error().empty()) {
        error = device_log_refusal(cfg.device_log, dev->log_error());
        platform::set_tick_source(nullptr);
        return nullptr;
    }
    ticks.on_stop([d = dev.get()] { d->flush_log(); });
    platform::set_port(dev.get());
    return dev;
}

void wind_down(const Playing& p, bool broken) {
    if (p.ticks) p.ticks->shutdown();
    if (broken && p.ticks && platform::bios_lpt_base() != 0 && p.ticks->ticks() > 0)
        core::send_all_notes_off();
    if (p.device) p.device->flush_log();
    if (p.sound) p.sound->finish();
}

} // namespace app
