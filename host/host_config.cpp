/*
 * Turns four environment variables into one HostConfig, checking port, clock and audio in that
 * order and stopping at the first value it does not accept. The port value goes through read_port,
 * which hands the count after sim:late= to parse_late; an audio value that is no keyword has to
 * pass is_wav_name. Keywords must match exactly, case included. The device log path is taken as it
 * stands, with no check.
 */
#include "host/host_config.h"

#include "platform/device_protocol.h"
#include "platform/quote.h"

#include <cstdlib>

namespace host {

namespace {

// Unset and set to nothing both come back as "", so the callers give them the same default.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A name ending in .wav in any case, with something before it.
bool is_wav_name(const std::string& s) {
    if (s.size() <= 4) return false;
    const char* tail = ".wav";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = s[s.size() - 4 + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// A plain decimal number from 1 to MAX_LATE_READS, nothing else.
bool parse_late(const std::string& digits, std::uint32_t& n) {
    // Six digits are enough for 100000 and keep v at or below 999999, so the arithmetic cannot
    // overflow 32 bits.
    if (digits.empty() || digits.size() > 6) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v < 1 || v > platform::MAX_LATE_READS) return false;
    n = v;
    return true;
}

bool read_port(HostConfig& cfg, const std::string& v) {
    const std::string late = "sim:late=";
    // Taking the empty value here also makes v[0] valid further down.
    if (v.empty() || v == "sim")
        cfg.port = PortKind::sim;
    else if (v == "none")
        cfg.port = PortKind::none;
    else if (v == "sim:dead")
        cfg.port = PortKind::sim_dead;
    else if (v == "sim:stuck")
        cfg.port = PortKind::sim_stuck;
    else if (v.compare(0, late.size(), late) == 0) {
        if (!parse_late(v.substr(late.size()), cfg.late_reads)) return false;
        cfg.port = PortKind::sim_late;
    } else if (v[0] == '/') {
        cfg.port = PortKind::parport;
        cfg.port_path = v;
    } else {
        return false;
    }
    return true;
}

} // namespace

bool read_host_config(HostConfig& cfg, std::string& error) {
    // Nothing from an earlier call survives; after a refusal, cfg holds only what was read before
    // the bad value.
    cfg = HostConfig{};
    std::string v = env("QUORVELANDINE_PORT");
    if (!read_port(cfg, v)) {
        error =
            "QUORVELANDINE_PORT is " + platform::quote_for_message(v) +
            "; it must be unset, sim, none, sim:dead, sim:stuck, sim:late=N (N from 1 to 100000) "
            "or the absolute path of a parallel port such as /dev/parport0";
        return false;
    }
    v = env("QUORVELANDINE_CLOCK");
    if (v.empty() || v == "real")
        cfg.clock = ClockKind::real;
    else if (v == "fast")
        cfg.clock = ClockKind::fast;
    else {
        error = "QUORVELANDINE_CLOCK is " + platform::quote_for_message(v) +
                "; it must be unset, real or fast";
        return false;
    }
    v = env("QUORVELANDINE_AUDIO");
    if (v.empty() || v == "auto")
        cfg.audio = AudioKind::live;
    else if (v == "off")
        cfg.audio = AudioKind::off;
    else if (is_wav_name(v))
        cfg.audio = AudioKind::wav;
    else {
        error = "QUORVELANDINE_AUDIO is " + platform::quote_for_message(v) +
                "; it must be unset, auto, off or a file name ending in .wav";
        return false;
    }
    // This is the raw value, so it can also be "", auto or off; it names a file only when audio is
    // wav.
    cfg.audio_path = v;
    cfg.device_log = env("QUORVELANDINE_DEVICE_LOG");
    return true;
}

} // namespace host
