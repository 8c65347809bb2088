/*
 * Works out what the device is sent on each host tick as a piece plays. voiced_commands gives
 * commands their voices, and a Transport walks the resulting list with the cursor pos_ and next_.
 * The setters send nothing: they leave state that the next tick() acts on, settling a stop, a
 * pause or a change before it plays what the tempo makes due. sounding_ keeps what was last sent,
 * so a change costs only the differences. Commands must be in tick order, as the cursor and the
 * searches rely on it.
 */
#include "app/transport.h"

#include "platform/device_protocol.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace app {

namespace {

int slot(std::int8_t pitch) {
    return pitch - platform::PITCH_LOWEST;
}

} // namespace

std::vector<VoicedCommand> voiced_commands(const qv_piece* piece) {
    std::vector<qv_command> cs(qv_commands(piece, nullptr, 0));
    qv_commands(piece, cs.data(), cs.size());
    std::vector<qv_note> notes(qv_notes(piece, nullptr, 0));
    qv_notes(piece, notes.data(), notes.size());
    // The switch-off: every command of the last tick.
    const std::uint32_t switch_off = cs.empty() ? 0 : cs.back().tick;
    while (!cs.empty() && cs.back().tick == switch_off)
        cs.pop_back();

    // Where two voices send the same command on one tick the table holds it twice, and
    // each voice takes one.
    std::multimap<std::tuple<std::uint32_t, std::int8_t, bool>, std::int8_t> sent_by;
    for (const qv_note& n : notes) {
        const auto v = static_cast<std::int8_t>(n.voice);
        sent_by.insert({{n.tick, n.pitch, true}, v});
        sent_by.insert({{n.tick + n.length, n.pitch, false}, v});
    }
    std::vector<VoicedCommand> out;
    out.reserve(cs.size());
    for (const qv_command& c : cs) {
        VoicedCommand v{c.tick, c.pitch, c.on != 0, NO_VOICE};
        if (auto it = sent_by.find({c.tick, c.pitch, c.on != 0}); it != sent_by.end()) {
            v.voice = it->second;
            sent_by.erase(it);
        }
        out.push_back(v);
    }
    return out;
}

// A length of at least 1 keeps length_ - 1 in seek from wrapping round.
Transport::Transport(std::vector<VoicedCommand> commands, std::uint32_t length_ticks)
    : commands_(std::move(commands)), length_(std::max<std::uint32_t>(length_ticks, 1)) {}

bool Transport::sounds(const VoicedCommand& c) const {
    // NO_VOICE is -1, no valid shift count, so it is tested first. Mask 0x0E drops voice 0 alone.
    return c.voice == NO_VOICE || (mask_ >> c.voice & 1u);
}

void Transport::tick(const Send& send) {
    switch (phase_) {
    case Phase::ended:
        return;
    case Phase::switched_off: // the tick in which the switch-off score meets its end
        phase_ = Phase::ended;
        return;
    case Phase::switch_off:
        platform::each_pitch([&](int p) { send(static_cast<std::int8_t>(p), false); });
        sounding_.fill(false);
        phase_ = Phase::switched_off;
        return;
    case Phase::playing:
        break;
    }
    if (paused_) {
        if (!silenced_) bring_to(Pitches{}, send);
        silenced_ = true;
        return;
    }
    // Only commands before pos_ count here, since play_tick sends those at pos_ itself.
    if (changed_) bring_to(state_at(pos_), send);
    changed_ = false;
    // At 30 percent owed_ goes 30, 60, 90, 120: the fourth host tick plays one piece tick and
    // carries 20. The phase test leaves the switch-off to the next host tick, even at 400 percent.
    owed_ += tempo_;
    while (owed_ >= TEMPO_NORMAL && phase_ == Phase::playing) {
        owed_ -= TEMPO_NORMAL;
        play_tick(send);
    }
}

// The commands of the piece's tick pos_ for the voices that sound; the tick that meets
// the score's end begins the piece again with repeat, or else its switch-off.
void Transport::play_tick(const Send& send) {
    for (; next_ < commands_.size() && commands_[next_].tick <= pos_; ++next_) {
        const VoicedCommand& c = commands_[next_];
        // A muted command is still passed over, so next_ keeps step with pos_.
        if (!sounds(c)) continue;
        send(c.pitch, c.on);
        sounding_[slot(c.pitch)] = c.on;
    }
    if (pos_ + 1 < length_) {
        ++pos_;
    } else if (repeat_) {
        to_tick(0); // no switch-off between: what still sounds goes on
    } else {
        pos_ = length_;
        phase_ = Phase::switch_off;
    }
}

// With 5 sounding and 7 wanted, sends off 5, then on 7; pitches that agree get nothing.
void Transport::bring_to(const Pitches& want, const Send& send) {
    for (int on = 0; on < 2; ++on) // every note-off before any note-on
        for (int i = 0; i < PITCHES; ++i)
            if (sounding_[i] != want[i] && want[i] == (on == 1))
                send(static_cast<std::int8_t>(i + platform::PITCH_LOWEST), want[i]);
    sounding_ = want;
}

Transport::Pitches Transport::state_at(std::uint32_t tick) const {
    Pitches p{};
    for (const VoicedCommand& c : commands_) {
        if (c.tick >= tick) break;
        if (sounds(c)) p[slot(c.pitch)] = c.on;
    }
    return p;
}

void Transport::to_tick(std::uint32_t tick) {
    pos_ = tick;
    next_ = static_cast<std::size_t>(
        std::lower_bound(commands_.begin(), commands_.end(), tick,
                         [](const VoicedCommand& c, std::uint32_t t) { return c.tick < t; }) -
        commands_.begin());
}

void Transport::pause(bool on) {
    // A repeated pause must not clear silenced_, or busy() would report work again.
    if (on == paused_) return;
    paused_ = on;
    silenced_ = false;
    if (!on) changed_ = true;
}

void Transport::seek(std::int64_t tick) {
    if (phase_ != Phase::playing) return;
    // Clamping in signed 64 bits turns -40 into 0, not a huge unsigned tick.
    to_tick(static_cast<std::uint32_t>(std::clamp<std::int64_t>(tick, 0, length_ - 1)));
    changed_ = true;
}

void Transport::set_voices(unsigned mask) {
    mask_ = mask & QV_ALL_VOICES;
    changed_ = true;
}

void Transport::set_tempo(int percent) {
    tempo_ = std::clamp(percent, TEMPO_LOWEST, TEMPO_HIGHEST);
}

void Transport::set_repeat(bool on) {
    repeat_ = on;
}

void Transport::stop() {
    if (phase_ != Phase::playing) return;
    // A silenced pause has already sent its note-offs; one that no tick has acted on still needs
    // the switch-off.
    phase_ = paused_ && silenced_ ? Phase::ended : Phase::switch_off;
}

} // namespace app
