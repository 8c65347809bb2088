/*
 * Turns the voice events of a built piece into MIDI tracks and has write_file make the bytes.
 * Where a voice ends a pitch and starts it again in the same tick, both events give way to one
 * text mark, so the note sounds on unbroken. Notes whose MIDI key would be negative are left out
 * and reported. Events are added in the builder's order, which must be tick order for write_file.
 */
#include "tools/midi/midi_export.h"

#include "tools/midi/midi_file.h"
#include "tools/midi/midi_score.h"

#include <set>
#include <tuple>

namespace midi {

Export export_midi(const std::vector<std::uint8_t>& music) {
    Export x;
    Build b = build_piece(music);
    x.messages = b.messages;
    if (b.rc != 0) return x;

    std::vector<Group> groups = score_groups(b.score);
    std::uint32_t end = groups.empty() ? 0 : export_tick(groups.back().tick);
    std::vector<std::vector<TrackEvent>> tracks(5);
    tracks[0].push_back(track_name(0, "tempo"));
    tracks[0].push_back(tempo_event(0, EXPORT_TEMPO));
    for (int v = 0; v < 4; ++v) {
        std::uint8_t ch = static_cast<std::uint8_t>(v);
        tracks[v + 1].push_back(track_name(0, "voice " + std::to_string(v)));
        tracks[v + 1].push_back({0, {static_cast<std::uint8_t>(0xC0 | ch), SQUARE_PROGRAM}});
    }
    // A voice's note-off and note-on of one pitch in one tick: one tone on the device.
    std::set<std::tuple<std::uint32_t, int, int>> offs, joins; // tick, voice, pitch
    // A pass of its own for the note-offs finds a join whichever of its two events comes first in
    // the list.
    for (const VoiceEvent& e : b.events)
        if (!e.on) offs.insert({e.tick, e.voice, e.pitch});
    for (const VoiceEvent& e : b.events)
        if (e.on && offs.count({e.tick, e.voice, e.pitch}))
            joins.insert({e.tick, e.voice, e.pitch});
    int dropped = 0, lowest = 0;
    for (const VoiceEvent& e : b.events) {
        if (joins.count({e.tick, e.voice, e.pitch})) {
            // Only the note-on writes the mark, so a join gets one mark, and a pitch without a key
            // gets none.
            if (e.on && KEY_OF_PITCH_0 + e.pitch >= 0)
                tracks[e.voice + 1].push_back(join_mark(export_tick(e.tick)));
            continue;
        }
        int key = KEY_OF_PITCH_0 + e.pitch;
        if (key < 0) {
            // Counting at the note-on alone keeps a dropped note from being counted twice.
            if (e.on) {
                ++dropped;
                if (e.pitch < lowest) lowest = e.pitch;
            }
            continue;
        }
        std::uint8_t status = static_cast<std::uint8_t>((e.on ? 0x90 : 0x80) | e.voice);
        tracks[e.voice + 1].push_back({export_tick(e.tick),
                                       {status, static_cast<std::uint8_t>(key),
                                        static_cast<std::uint8_t>(e.on ? EXPORT_VELOCITY : 0)}});
    }
    if (dropped)
        x.notes.push_back(std::to_string(dropped) + " note" + (dropped == 1 ? "" : "s") +
                          " below pitch -60 (down to " + std::to_string(lowest) +
                          ") left out: MIDI has no key for them");
    x.file = write_file(1, EXPORT_DIVISION, tracks, end);
    x.ok = true;
    return x;
}

} // namespace midi
