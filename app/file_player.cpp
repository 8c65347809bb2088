#include "app/file_player.h"

#include "app/program_host.h"
#include "app/transport.h"
#include "builder/music_format.h"
#include "builder/score.h"
#include "host/host_files.h"
#include "host/player_keys.h"
#include "host/screen.h"
#include "lib/include/quorvelandine.h"
#include "platform/device_protocol.h"
#include "platform/platform.h"
#include "platform/quote.h"
#include "platform/tell.h"
#include "platform/tick_period.h"
#include "player/link.h"
#include "player/sequencer.h"
#include "shell/shell.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace app {

namespace {

// The piece on the ticks, reached by the tick handler; set and cleared holding the ticks.
class TransportTicks : public platform::TickHandler {
  public:
    Transport* transport = nullptr;
    void tick() override;
    bool busy() const override { return transport && transport->busy(); }
};
TransportTicks on_the_ticks;

// Through the link, as the sequencer sends a score's pair.
void send_command(std::int8_t pitch, bool on) {
    const auto bits = static_cast<std::uint8_t>(pitch & 0x7F);
    the_player.fill_packet(core::EVENT_TAG,
                           on ? bits : static_cast<std::uint8_t>(bits | platform::NOTE_OFF_BIT));
    the_player.send_packet();
}

void TransportTicks::tick() {
    if (transport) transport->tick(send_command);
}

// What the user set that goes on to the next piece: the voices are each piece's own.
struct Settings {
    int tempo = Transport::TEMPO_NORMAL;
    bool repeat = false;
};

enum class Outcome { played, failed, next, previous, quit, no_port };

// Runs f holding the ticks: no tick falls inside it.
template <class F> auto held(F f) {
    the_player.ticks_hold();
    struct Release {
        ~Release() { the_player.ticks_release(); }
    } r;
    return f();
}

std::int64_t ticks_in(int seconds) {
    return std::llround(seconds / platform::TICK_SECONDS);
}

// Reads the file as the menu's loader does: a regular file only, up to the byte that
// shows it too large. Tells why not and gives nothing when it cannot, or when it is in
// another form.
std::optional<std::vector<std::uint8_t>> read_piece(const std::string& path) {
    host::HostFiles files;
    const int h = files.open(path.c_str());
    if (h < 0) {
        the_player.out_printf(core::OPEN_FAILED, platform::escape_for_message(path).c_str());
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(core::MUSIC_BUF_SIZE);
    const int n = files.read(h, bytes.data(), static_cast<int>(bytes.size()));
    files.close(h);
    if (n < 0) {
        the_player.out_printf("%s", core::READ_FAILED);
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(n));
    // A file of a form the tools make music files from gets the tool to use.
    if (const char* advice =
            core::other_form_advice(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        the_player.out_printf("%s%s\n", platform::quote_for_message(path).c_str(), advice);
        return std::nullopt;
    }
    return bytes;
}

// Opens the piece with the library; tells the player's message and gives nullptr when it
// is refused.
std::unique_ptr<qv_piece, void (*)(qv_piece*)> open_piece(const std::vector<std::uint8_t>& b) {
    char message[512];
    qv_piece* p = qv_open(b.data(), b.size(), message, sizeof message);
    if (!p) the_player.out_printf("%s\n", message);
    return {p, qv_close};
}

class PiecePlayer {
  public:
    PiecePlayer(Transport& t, Settings& s, host::PlayerStatus status)
        : t_(t), settings_(s), status_(std::move(status)) {}

    Outcome run() {
        Outcome outcome = Outcome::played;
        bool stopping = false;
        for (;;) {
            bool ended = false, settled = false;
            std::uint8_t error = 0;
            held([&] {
                ended = t_.ended();
                settled = !t_.busy();
                error = the_player.hs_error.load();
                status_.elapsed = t_.position();
                status_.paused = t_.paused();
                status_.voices = t_.voices();
                status_.tempo_percent = t_.tempo();
                status_.repeat = t_.repeat();
            });
            if (ended) return outcome;
            if (!stopping && error != 0) {
                // As the menu does: told, then every pitch off with the code cleared.
                the_player.out_printf(core::HANDSHAKE_ERROR, error);
                the_player.out_flush();
                held([&] {
                    the_player.hs_error = 0;
                    t_.stop();
                });
                stopping = true;
                outcome = Outcome::failed;
                continue;
            }
            host::show_status(
                [this](std::size_t columns) { return host::player_status_line(status_, columns); });
            if (stopping) { // no key is taken while the piece is switched off
                the_player.wait_tick();
                continue;
            }
            // While a pause holds the device silent nothing changes until a key: wait
            // for one (a script's keys that run out end the run, as ESC).
            if (settled || the_player.key_waiting()) {
                if (std::optional<Outcome> o = take(the_player.get_key())) {
                    outcome = *o;
                    stopping = true;
                    continue;
                }
                // The second half of a key comes with the first: no tick between them.
                if (settled || keys_.pending()) continue;
            }
            the_player.wait_tick_or_key();
        }
    }

  private:
    // One key; an outcome when it ends the piece.
    std::optional<Outcome> take(int key) {
        using A = host::PlayerKey::Action;
        const host::PlayerKey k = keys_.take(key);
        std::optional<Outcome> ends;
        held([&] {
            switch (k.action) {
            case A::none:
                break;
            case A::pause:
                t_.pause(!t_.paused());
                break;
            case A::seek:
                t_.seek(static_cast<std::int64_t>(t_.position()) + ticks_in(k.amount));
                break;
            case A::start:
                t_.seek(0);
                break;
            case A::voice:
                t_.set_voices(t_.voices() ^ (1u << k.amount));
                break;
            case A::solo:
                t_.set_voices(t_.voices() == 1u << k.amount ? QV_ALL_VOICES : 1u << k.amount);
                break;
            case A::tempo:
                t_.set_tempo(t_.tempo() + k.amount);
                break;
            case A::repeat:
                t_.set_repeat(!t_.repeat());
                break;
            case A::next:
                ends = Outcome::next;
                break;
            case A::previous:
                ends = Outcome::previous;
                break;
            case A::quit:
                ends = Outcome::quit;
                break;
            case A::help:
                break;
            }
            if (ends) t_.stop();
            settings_ = {t_.tempo(), t_.repeat()};
        });
        if (k.action == A::help) {
            the_player.out_printf("%s\n", host::player_help_line().c_str());
            the_player.out_flush();
        }
        return ends;
    }

    Transport& t_;
    Settings& settings_;
    host::PlayerStatus status_;
    host::PlayerKeys keys_;
};

// One piece of the queue, from its announcement to its switch-off.
Outcome play_piece(const std::string& path, std::size_t index, Settings& settings) {
    const std::string name = platform::escape_for_message(path);
    the_player.out_printf("Playing %s) %s\n", queue_letter(index).c_str(), name.c_str());
    the_player.out_flush();
    std::optional<std::vector<std::uint8_t>> bytes = read_piece(path);
    if (!bytes) return Outcome::failed;
    auto piece = open_piece(*bytes);
    if (!piece) return Outcome::failed;
    std::vector<char> warnings(qv_warnings(piece.get(), nullptr, 0) + 1);
    qv_warnings(piece.get(), warnings.data(), warnings.size());
    the_player.out_printf("%s", warnings.data());
    the_player.out_flush();

    Transport t(voiced_commands(piece.get()), qv_length_ticks(piece.get()));
    piece.reset();
    t.set_tempo(settings.tempo);
    t.set_repeat(settings.repeat);

    const std::uint16_t base = the_player.bios_lpt_base();
    if (base == 0) {
        the_player.out_printf("%s", core::NO_PORT);
        the_player.out_flush();
        return Outcome::no_port;
    }
    held([&] {
        the_player.point_link_at(base);
        the_player.hs_error = 0;
        on_the_ticks.transport = &t;
    });
    the_player.timer_hook(&on_the_ticks);
    host::PlayerStatus status;
    status.letter = queue_letter(index);
    status.name = name;
    status.total = t.length();
    const Outcome o = PiecePlayer(t, settings, status).run();
    the_player.timer_unhook();
    held([] { on_the_ticks.transport = nullptr; });
    return o;
}

} // namespace

std::string queue_letter(std::size_t index) {
    std::string s;
    for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('a' + (n - 1) % 26));
    return s;
}

int play_files(const host::HostConfig& cfg, const host::CommandLine& cl) {
    std::string error;
    if (!open_host(cfg, error)) {
        platform::tell("%s", error.c_str());
        return 2;
    }
    Settings settings;
    bool failed = false;
    const auto count = static_cast<std::ptrdiff_t>(cl.files.size());
    std::ptrdiff_t i = 0, step = 1;
    while (i < count) {
        const Outcome o = play_piece(cl.files[static_cast<std::size_t>(i)],
                                     static_cast<std::size_t>(i), settings);
        if (o == Outcome::quit || o == Outcome::no_port) break;
        if (o == Outcome::failed) failed = true;
        // A piece that cannot be played is passed over in the direction of travel.
        if (o == Outcome::previous || (o == Outcome::failed && step < 0 && i > 0)) {
            step = -1;
            i = std::max<std::ptrdiff_t>(i - 1, 0);
        } else {
            step = 1;
            ++i;
        }
    }
    const int status = close_host();
    return status != 0 ? status : failed ? 1 : 0;
}

} // namespace app
