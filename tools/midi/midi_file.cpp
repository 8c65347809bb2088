/*
 * Writes and reads the bytes of Standard MIDI Files. On the way out, small builders make single
 * events, and write_file turns their absolute ticks into delta times and wraps each track in a
 * chunk with its length. On the way in, read_file checks the header and the chunk lengths and
 * hands each MTrk chunk to read_track, which passes its events on to the channel-message or the
 * meta reader. One Reader cursor runs through them all, and the first fault fills ReadError and
 * comes back as false.
 */
#include "tools/midi/midi_file.h"

#include <algorithm>
#include <deque>
#include <map>

namespace midi {

namespace {

constexpr std::uint8_t TEXT = 0x01; // the meta event of any text

// High byte first, as MIDI files store their numbers: 6 becomes 00 00 00 06.
void put_u32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        o.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_u16(std::vector<std::uint8_t>& o, std::uint16_t v) {
    o.push_back(static_cast<std::uint8_t>(v >> 8));
    o.push_back(static_cast<std::uint8_t>(v));
}

// Seven bits a byte, high group first, with the top bit set on all but the last byte. The groups
// come out low end first, so they are buffered and then written backwards: 200 gives 0x48, then
// 0x81, and is written 81 48. Five bytes hold any 32-bit value.
void put_vlq(std::vector<std::uint8_t>& o, std::uint32_t v) {
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7)
        buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n > 0)
        o.push_back(buf[--n]);
}

// A cursor over the data that never moves past its end.
class Reader {
  public:
    Reader(const std::uint8_t* d, std::size_t size) : data_(d), size_(size) {}
    std::size_t at() const { return at_; }
    std::size_t left() const { return size_ - at_; }
    // Unchecked: callers pass a position within the data, since left() would wrap round for one
    // beyond it.
    void seek(std::size_t to) { at_ = to; }

    bool byte(std::uint8_t& v) {
        if (at_ >= size_) return false;
        v = data_[at_++];
        return true;
    }
    // Needs at least one byte left; read_track tests for the chunk's end first.
    std::uint8_t peek() const { return data_[at_]; }
    bool u16(std::uint32_t& v) { return fixed(2, v); }
    bool u32(std::uint32_t& v) { return fixed(4, v); }
    // At most four bytes, as the format allows.
    bool vlq(std::uint32_t& v, ReadError& e, std::size_t limit) {
        // `limit` is the end of the chunk and must lie within the data. 81 48 reads as 1, then 1 *
        // 128 + 72 = 200. A fault is reported at the number's first byte, not where reading
        // stopped.
        v = 0;
        std::size_t start = at_;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= limit) {
                e = {start, "a variable-length number runs past the end of its chunk"};
                return false;
            }
            std::uint8_t b = data_[at_++];
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        e = {start, "a variable-length number is longer than four bytes"};
        return false;
    }
    // Compares without moving the cursor, so the caller steps over the tag itself.
    bool tag(const char* four) const {
        return left() >= 4 && std::equal(four, four + 4, data_ + at_);
    }
    const std::uint8_t* here() const { return data_ + at_; }

  private:
    bool fixed(int n, std::uint32_t& v) {
        // The length is tested before anything is read, so a failed read leaves both the cursor
        // and `v` as they were.
        if (left() < static_cast<std::size_t>(n)) return false;
        v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | data_[at_++];
        return true;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool fail(ReadError& e, std::size_t at, const std::string& what) {
    e = {at, what};
    return false;
}

// Holds for channel messages only: program change and channel pressure carry one data byte, the
// others two.
int data_bytes(std::uint8_t status) {
    std::uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// Notes sounding on one track, by channel and key; a second note-on of a sounding key
// ends the first, and a note-off ends the earliest.
struct OpenNotes {
    // Keyed by channel * 128 + key, which close_all takes apart again: channel 2, key 60 is 316,
    // and 316 / 128 = 2, 316 % 128 = 60.
    std::map<int, std::deque<std::uint64_t>> starts;

    void on(File& f, std::uint16_t track, int ch, int key, std::uint64_t tick) {
        auto& q = starts[ch * 128 + key];
        // Ending the sounding note before the new start is queued leaves at most one start in each
        // queue.
        if (!q.empty()) off(f, track, ch, key, tick);
        q.push_back(tick);
    }
    void off(File& f, std::uint16_t track, int ch, int key, std::uint64_t tick) {
        auto it = starts.find(ch * 128 + key);
        if (it == starts.end() || it->second.empty()) return; // an unmatched note-off
        std::uint64_t s = it->second.front();
        it->second.pop_front();
        // A note that ends in the tick it began is dropped, which keeps end > start for every
        // Note.
        if (tick > s)
            f.notes.push_back(
                {s, tick, track, static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(key)});
    }
    // Gives notes that never got a note-off an end at the track's last tick. Each call of off()
    // takes one start from the queue, so the loop ends.
    void close_all(File& f, std::uint16_t track, std::uint64_t tick) {
        for (auto& [k, q] : starts)
            while (!q.empty())
                off(f, track, k / 128, k % 128, tick);
    }
};

// The data bytes of a channel message, and the note it starts or ends.
bool read_channel_message(Reader& r, std::size_t end, std::uint8_t status, std::uint16_t track,
                          std::uint64_t tick, OpenNotes& open, File& f, ReadError& e) {
    int n = data_bytes(status);
    std::uint8_t d[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
        if (r.at() >= end)
            return fail(e, r.at(), "a channel message is cut off by the end of its chunk");
        std::size_t byte_at = r.at();
        r.byte(d[i]);
        if (d[i] & 0x80) return fail(e, byte_at, "a data byte has its top bit set");
    }
    int ch = status & 0x0F;
    // A note-on with velocity 0 counts as a note-off. Other channel messages are read only to get
    // past their data bytes.
    if ((status & 0xF0) == 0x90 && d[1] > 0)
        open.on(f, track, ch, d[0], tick);
    else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90)
        open.off(f, track, ch, d[0], tick);
    return true;
}

// A meta or system exclusive event: the tempo, the metre, the joins and the end of the
// track are kept, the rest skipped.
bool read_meta(Reader& r, std::size_t end, std::uint8_t status, std::size_t event_at,
               std::uint64_t tick, std::uint16_t track, File& f, ReadError& e, bool& track_ends) {
    std::uint8_t type = 0;
    // Only a meta event has a type byte; a system exclusive event goes straight on to its length.
    if (status == 0xFF) {
        if (r.at() >= end) return fail(e, r.at(), "a meta event is cut off");
        r.byte(type);
    }
    std::uint32_t len = 0;
    std::size_t len_at = r.at();
    if (!r.vlq(len, e, end)) return false;
    // Compared with what is left rather than by adding to the position, so a huge length cannot
    // overflow the test.
    if (len > end - r.at())
        return fail(e, len_at,
                    "an event claims " + std::to_string(len) + " bytes, its chunk has " +
                        std::to_string(end - r.at()) + " left");
    // Taken before the seek, so `p` still points at the event's data once the cursor has moved on
    // to the next event.
    const std::uint8_t* p = r.here();
    r.seek(r.at() + len);
    if (status != 0xFF) return true;
    if (type == 0x2F) track_ends = true; // End of Track: anything behind it is not read
    if (type == 0x51) {
        if (len != 3) return fail(e, event_at, "a tempo event is not 3 bytes long");
        // Three bytes, high one first: 07 A1 20 is 500000 microseconds, or 120 quarters a minute.
        std::uint32_t t = (p[0] << 16) | (p[1] << 8) | p[2];
        if (t == 0) return fail(e, event_at, "a tempo of 0 microseconds a quarter");
        f.tempos.push_back({tick, t});
    } else if (type == 0x58) {
        if (len < 2) return fail(e, event_at, "a time signature is too short");
        // The denominator is a power of two, so 6 and 3 mean 6/8. A zero numerator or a
        // denominator above 64 is passed over without failing the file.
        if (p[0] > 0 && p[1] <= 6) f.metres.push_back({tick, p[0], p[1]});
    } else if (type == TEXT && std::string(p, p + len) == JOIN_TEXT) {
        f.joins.push_back({tick, track});
    }
    return true;
}

bool read_track(Reader& r, std::size_t end, std::uint16_t track, File& f, ReadError& e) {
    // 64 bits wide, as the deltas of a long track can add up to more than 32 bits hold.
    std::uint64_t tick = 0;
    // 0 means no running status, which no real status byte can be, as those have the top bit set.
    std::uint8_t running = 0;
    OpenNotes open;
    // `f.notes` is shared by all tracks; this marks where the track's own notes begin, so the sort
    // below leaves earlier tracks alone.
    std::size_t first_note = f.notes.size();
    bool track_ends = false;
    while (r.at() < end && !track_ends) {
        std::uint32_t delta = 0;
        if (!r.vlq(delta, e, end)) return false;
        tick += delta;
        if (r.at() >= end) return fail(e, r.at(), "an event is missing after its delta time");
        std::size_t event_at = r.at();
        std::uint8_t status = r.peek();
        // A status byte is stepped over, but under running status the byte seen is already data
        // and must stay for read_channel_message. After 90 3C 64, a delta and 3C 00 end key 60
        // again.
        if (status & 0x80) {
            r.seek(r.at() + 1);
        } else if (running) {
            status = running;
        } else {
            return fail(e, event_at,
                        "a data byte where a status byte is needed (no running status)");
        }
        if (status < 0xF0) {
            running = status;
            if (!read_channel_message(r, end, status, track, tick, open, f, e)) return false;
        } else if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
            // A meta event leaves running status as it was, as other readers allow; a
            // system exclusive event cancels it.
            if (status != 0xFF) running = 0;
            if (!read_meta(r, end, status, event_at, tick, track, f, e, track_ends)) return false;
        } else {
            return fail(e, event_at,
                        "status byte " + std::to_string(status) + " has no place in a MIDI file");
        }
    }
    // Notes are added when they end, so a long one lands behind shorter ones that began after it.
    // The open ones must be closed before the sort, or they would miss it.
    open.close_all(f, track, tick);
    // Notes in order of their start within the track.
    std::stable_sort(f.notes.begin() + static_cast<std::ptrdiff_t>(first_note), f.notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    f.last_tick = std::max(f.last_tick, tick);
    return true;
}

} // namespace

TrackEvent meta(std::uint32_t tick, std::uint8_t type, const std::vector<std::uint8_t>& data) {
    TrackEvent ev{tick, {0xFF, type}};
    put_vlq(ev.bytes, static_cast<std::uint32_t>(data.size()));
    ev.bytes.insert(ev.bytes.end(), data.begin(), data.end());
    return ev;
}

// The tempo field has three bytes, so only the low 24 bits of `usec` are written.
TrackEvent tempo_event(std::uint32_t tick, std::uint32_t usec) {
    return meta(tick, 0x51,
                {static_cast<std::uint8_t>(usec >> 16), static_cast<std::uint8_t>(usec >> 8),
                 static_cast<std::uint8_t>(usec)});
}

TrackEvent join_mark(std::uint32_t tick) {
    return meta(tick, TEXT, std::vector<std::uint8_t>(JOIN_TEXT.begin(), JOIN_TEXT.end()));
}

TrackEvent track_name(std::uint32_t tick, const std::string& name) {
    return meta(tick, 0x03, std::vector<std::uint8_t>(name.begin(), name.end()));
}

std::vector<std::uint8_t> write_file(std::uint16_t format, std::uint16_t division,
                                     const std::vector<std::vector<TrackEvent>>& tracks,
                                     std::uint32_t end_tick) {
    std::vector<std::uint8_t> o = {'M', 'T', 'h', 'd'};
    put_u32(o, 6);
    put_u16(o, format);
    put_u16(o, static_cast<std::uint16_t>(tracks.size()));
    put_u16(o, division);
    for (const auto& t : tracks) {
        // The track is gathered apart from the output because its length has to be written ahead
        // of it.
        std::vector<std::uint8_t> body;
        std::uint32_t now = 0;
        for (const auto& ev : t) {
            // The subtraction is unsigned, so an event earlier than the one before it would wrap
            // to a huge delta.
            put_vlq(body, ev.tick - now);
            now = ev.tick;
            body.insert(body.end(), ev.bytes.begin(), ev.bytes.end());
        }
        // With the last event at 90 and `end_tick` 120, End of Track comes 30 ticks later; an
        // `end_tick` already passed gives a delta of 0.
        put_vlq(body, end_tick > now ? end_tick - now : 0);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        o.insert(o.end(), {'M', 'T', 'r', 'k'});
        put_u32(o, static_cast<std::uint32_t>(body.size()));
        o.insert(o.end(), body.begin(), body.end());
    }
    return o;
}

bool read_file(const std::uint8_t* data, std::size_t size, File& f, ReadError& e) {
    // Clears what an earlier read left. After a failure `f` may hold part of the file.
    f = File{};
    Reader r(data, size);
    if (!r.tag("MThd")) return fail(e, 0, "not a MIDI file (no MThd header)");
    r.seek(4);
    std::uint32_t hlen = 0, format = 0, ntracks = 0, division = 0;
    if (!r.u32(hlen)) return fail(e, r.at(), "the header is cut off");
    if (hlen < 6)
        return fail(e, 4,
                    "the header claims " + std::to_string(hlen) + " bytes, at least 6 are needed");
    if (hlen > r.left())
        return fail(e, 4,
                    "the header claims " + std::to_string(hlen) + " bytes, the file has " +
                        std::to_string(r.left()) + " left");
    std::size_t body = r.at();
    // These three reads cannot fail: the header has at least 6 bytes, and they are all there.
    r.u16(format);
    r.u16(ntracks);
    r.u16(division);
    // A header longer than 6 bytes is allowed, and the extra ones are skipped.
    r.seek(body + hlen);
    if (format > 1)
        return fail(e, 8, "format " + std::to_string(format) + ": only formats 0 and 1 are read");
    if (format == 0 && ntracks != 1)
        return fail(e, 10, "format 0 with " + std::to_string(ntracks) + " tracks");
    if (division == 0) return fail(e, 12, "a division of 0 ticks");
    f.format = static_cast<std::uint16_t>(format);
    f.tracks = static_cast<std::uint16_t>(ntracks);
    // With the top bit set, the high byte is the negated frame rate and the low byte the ticks per
    // frame: 0xE728 is 25 frames of 40 ticks, so 1000 ticks a second. A rate of 29 is counted as
    // 30.
    if (division & 0x8000) {
        int fps = -static_cast<std::int8_t>(division >> 8);
        int per_frame = division & 0xFF;
        if (fps <= 0 || per_frame == 0)
            return fail(e, 12, "a timecode division without frames or ticks");
        f.smpte = true;
        f.division = static_cast<std::uint32_t>((fps == 29 ? 30 : fps) * per_frame);
    } else {
        f.division = division;
    }
    std::uint16_t found = 0;
    // Only MTrk chunks count towards the header's number; others are skipped by their length, and
    // anything after the last track is not looked at.
    while (found < ntracks) {
        std::size_t chunk_at = r.at();
        if (r.left() == 0)
            return fail(e, chunk_at,
                        "the header names " + std::to_string(ntracks) +
                            " tracks, the file ends after " + std::to_string(found));
        if (r.left() < 8) return fail(e, chunk_at, "a chunk header is cut off");
        bool is_track = r.tag("MTrk");
        r.seek(r.at() + 4);
        std::uint32_t len = 0;
        r.u32(len);
        // Keeps `end` within the data, which the track readers rely on when they test against it
        // alone.
        if (len > r.left())
            return fail(e, chunk_at,
                        "a chunk claims " + std::to_string(len) + " bytes, the file has " +
                            std::to_string(r.left()) + " left");
        std::size_t end = r.at() + len;
        if (is_track) {
            if (!read_track(r, end, found, f, e)) return false;
            ++found;
        }
        // Also steps over bytes that read_track left unread behind an End of Track.
        r.seek(end);
    }
    return true;
}

} // namespace midi
