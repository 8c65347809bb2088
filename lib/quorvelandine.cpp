// The C API over the player's path: a piece is played once, by a player of its own, into
// a device that keeps its tone commands; from then on it is the piece's own, and
// rendering replays those commands through the tone generator.
#include "lib/include/quorvelandine.h"

#include "builder/music_format.h"
#include "device/synth.h"
#include "lib/player_path.h"
#include "lib/replay.h"
#include "platform/device_protocol.h"
#include "platform/tick_period.h"
#include "shell/shell.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Turns a music file into an opaque piece and serves the C calls made on it. Opening plays the
// file to its end through qvlib::play, derives the note list from the builder's events and hands
// the commands to a Replay, which later renders, seeks and keeps the transport settings. A change
// of rate makes a new Replay from the kept commands, without playing the file again. Opening
// reports failure by a null piece, a code and a message, while calls on an open piece leave theirs
// for qv_last_error. Calls that take a non-const piece change it without a lock, so they must not
// overlap other calls on the same piece.
static_assert(QV_TICK_CLOCK_HZ == platform::TIMER_HZ);
static_assert(QV_TICK_CLOCK_COUNTS == platform::TIMER_COUNTS_PER_TICK);
static_assert(QV_RATE_DEFAULT == device::SAMPLE_RATE);
static_assert(QV_RATE_MIN == device::RATE_LOWEST && QV_RATE_MAX == device::RATE_HIGHEST);

// Two steps are needed because # takes its argument unexpanded: QV_STR expands the macro first, so
// a version number is quoted and not the macro's name.
#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)
#define QV_HEADER_VERSION                                                                          \
    QV_STR(QV_VERSION_MAJOR) "." QV_STR(QV_VERSION_MINOR) "." QV_STR(QV_VERSION_PATCH)

namespace {

// The player's version is the library's, less its patch number.
constexpr bool same_version(const char* a, const char* b) {
    // Stops at the first difference or at the end of a. "1.2" matches "1.2.3", since b then stands
    // at a dot, but not "1.20.3", where b stands at a 0.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '.';
}
static_assert(same_version(QV_VERSION, QV_HEADER_VERSION));

// Returns the full length without the terminator even when the text is cut, so a caller can ask
// with a null text first and then bring that many bytes plus one. With room for 4, "abcdef" is
// written as "abc" and 6 is returned.
std::size_t put_text(const std::string& s, char* text, std::size_t text_size) {
    if (text && text_size > 0) {
        std::size_t k = std::min(s.size(), text_size - 1);
        std::memcpy(text, s.data(), k);
        text[k] = '\0';
    }
    return s.size();
}

// A message as the API gives it: without the newline that ends its last line.
std::string message_of(std::string s) {
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Pairs note-ons with note-offs and moves ticks from counting from 1 to counting from 0;
// switch_off must already count from 0. An on at tick 5 and its off at tick 9 give a note at tick
// 4 with length 4.
std::vector<qv_note> notes_of(const std::vector<qvlib::VoiceEvent>& events,
                              std::uint32_t switch_off) {
    std::vector<qv_note> notes;
    // Open notes by voice and pitch: a voice's note-off ends its last note of that pitch.
    std::vector<std::size_t> open[4][device::PITCH_COUNT];
    for (const auto& e : events) {
        auto& o = open[e.voice & 3][e.pitch - device::PITCH_LOW];
        if (e.on) {
            // Places in notes are kept, not pointers, since the vector may move its elements as it
            // grows.
            o.push_back(notes.size());
            notes.push_back({e.tick - 1, 0, e.pitch, e.voice, {0, 0}});
        } else if (!o.empty()) {
            // With two open notes of one pitch in a voice, the later one ends first. An off that
            // finds none open is passed over.
            qv_note& n = notes[o.back()];
            n.length = e.tick - 1 - n.tick;
            o.pop_back();
        }
    }
    // A note the table had no room to end ends with the player's switch-off.
    for (auto& v : open)
        for (auto& o : v)
            for (std::size_t i : o)
                notes[i].length = switch_off - notes[i].tick;
    // Must come after the lengths are filled in, because the places kept in open are those of the
    // unsorted list. Being stable, it leaves notes equal in tick, voice and pitch in the order
    // they were sent.
    std::stable_sort(notes.begin(), notes.end(), [](const qv_note& a, const qv_note& b) {
        return std::tie(a.tick, a.voice, a.pitch) < std::tie(b.tick, b.voice, b.pitch);
    });
    return notes;
}

// Values outside the constants are refused in qv_open_status beforehand; here they would fall to
// the normal device.
device::DeviceMode mode_of(int device) {
    switch (device) {
    case QV_DEVICE_DEAD:
        return device::DeviceMode::dead;
    case QV_DEVICE_STUCK:
        return device::DeviceMode::stuck;
    case QV_DEVICE_LATE:
        return device::DeviceMode::late;
    default:
        return device::DeviceMode::normal;
    }
}

} // namespace

struct qv_piece {
    // Kept after opening because qv_listing runs the builder on them again.
    std::vector<std::uint8_t> bytes;
    qvlib::Build build;
    std::vector<device::ToneCommand> commands;
    std::vector<qv_note> notes;
    std::string warnings;
    // Set before qv_open_status gives the piece out, so the calls below use it without a check.
    std::unique_ptr<qvlib::Replay> replay;
    // Made when first asked for, under the piece's own lock, since the const functions may
    // be called from several threads at once; the error is set by them too.
    mutable std::mutex listings_lock;
    // Indexed by the listing constant; a place stays empty until its listing has been made.
    mutable std::optional<std::string> listings[2];
    // A later success does not clear it: it holds the latest failure, not the result of the latest
    // call.
    mutable std::atomic<int> last_error{QV_OK};

    // A failure of a call on the piece, kept for qv_last_error; returns the call's result.
    template <class R> R failed(int error, R result) const {
        last_error.store(error);
        return result;
    }
    double fade_seconds = 0; // kept in seconds, for a change of rate
};

namespace {

// A fresh replay at rate with the piece's transport as it is set (at its start).
std::unique_ptr<qvlib::Replay> replay_of(const qv_piece& p, int rate) {
    auto r = std::make_unique<qvlib::Replay>(qvlib::with_voices(p.commands, p.build.events),
                                             p.build.length_ticks, rate);
    // While a piece is being opened there is no replay yet, and the new one keeps its own
    // defaults.
    if (p.replay) {
        r->set_voices(p.replay->voices());
        r->set_repeat(p.replay->repeat());
        r->set_tempo(p.replay->tempo());
    }
    // Frames depend on the rate, so they are worked out anew: 2 seconds are 88200 frames at 44100
    // but 44100 at 22050.
    r->set_fade(static_cast<std::uint64_t>(std::llround(p.fade_seconds * rate)));
    return r;
}

// The longest fade taken: far beyond any piece, and within every count of frames.
constexpr double FADE_MOST_SECONDS = 1e9;

} // namespace

extern "C" {

const char* qv_version(void) {
    return QV_HEADER_VERSION;
}

int qv_version_number(void) {
    return QV_VERSION_NUMBER;
}

const char* qv_menu_text(int which) {
    switch (which) {
    case QV_MENU_TITLE:
        return core::MENU_TITLE;
    case QV_MENU_REFUSED_KEY:
        return core::REFUSED_KEY_LINE;
    case QV_MENU_TESTING_ON:
        return core::TESTING_ON_LINE;
    case QV_MENU_TESTING_OFF:
        return core::TESTING_OFF_LINE;
    }
    // A number that names no line gives null, not an empty text.
    return nullptr;
}

qv_piece* qv_open(const void* bytes, size_t size, char* message, size_t message_size) {
    return qv_open_device(bytes, size, QV_DEVICE_NORMAL, 0, message, message_size);
}

qv_piece* qv_open_device(const void* bytes, size_t size, int device, uint32_t late_reads,
                         char* message, size_t message_size) {
    return qv_open_status(bytes, size, device, late_reads, nullptr, message, message_size);
}

qv_piece* qv_open_status(const void* bytes, size_t size, int device, uint32_t late_reads,
                         int* error, char* message, size_t message_size) {
    int ignored = 0;
    // Bound to a local when the caller wants no code, so the rest can set it without a check.
    int& why = error ? *error : ignored;
    why = QV_OK;
    // Emptied before the checks, so a successful opening leaves no old text behind.
    put_text("", message, message_size);
    auto refuse = [&](int code, const std::string& text) -> qv_piece* {
        why = code;
        put_text(text, message, message_size);
        return nullptr;
    };
    if (device < QV_DEVICE_NORMAL || device > QV_DEVICE_LATE)
        return refuse(QV_ERROR_ARGUMENT, "The device must be one of QV_DEVICE_NORMAL, "
                                         "QV_DEVICE_DEAD, QV_DEVICE_STUCK and QV_DEVICE_LATE.");
    // late_reads is checked for the late device alone; with the others its value is not looked at.
    if (device == QV_DEVICE_LATE && (late_reads < 1 || late_reads > platform::MAX_LATE_READS))
        return refuse(QV_ERROR_ARGUMENT, "A late device shows ready on a read from 1 to " +
                                             std::to_string(platform::MAX_LATE_READS) + ".");
    // Null with size 0 passes as an empty file, which is left to the player to judge.
    if (bytes == nullptr && size > 0) return refuse(QV_ERROR_ARGUMENT, "No bytes to open.");
    try {
        auto p = std::make_unique<qv_piece>();
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        // The loader reads one byte past the largest file it takes, to see it is too large.
        p->bytes.assign(b, b + std::min<std::size_t>(size, core::MUSIC_BUF_SIZE));
        qvlib::Play r = qvlib::play(p->bytes.data(), p->bytes.size(),
                                    {mode_of(device), late_reads, std::string()});
        // A nonzero handshake code tells a failed device from a file the player refused.
        if (!r.played)
            return refuse(r.hs_error != 0 ? QV_ERROR_DEVICE : QV_ERROR_REFUSED,
                          message_of(r.messages));
        p->build = std::move(r.build);
        p->commands = std::move(r.commands);
        p->warnings = std::move(r.messages);
        // Needs the build and commands already moved into the piece. The last command's tick, less
        // 1, is where notes still open end.
        p->notes = notes_of(p->build.events, p->commands.back().tick - 1);
        p->replay = replay_of(*p, device::SAMPLE_RATE);
        // Until here an exception or a refusal frees the piece; from here it is the caller's, to
        // be given to qv_close.
        return p.release();
    } catch (const std::bad_alloc&) {
        return refuse(QV_ERROR_MEMORY, "Out of memory.");
    }
}

int qv_last_error(const qv_piece* piece) {
    return piece ? piece->last_error.load() : QV_OK;
}

const char* qv_error_string(int error) {
    switch (error) {
    case QV_OK:
        return "no error";
    case QV_ERROR_REFUSED:
        return "the player refused the file";
    case QV_ERROR_DEVICE:
        return "the device failed the handshake";
    case QV_ERROR_ARGUMENT:
        return "an argument out of range";
    case QV_ERROR_MEMORY:
        return "out of memory";
    default:
        return "unknown error";
    }
}

size_t qv_render(qv_piece* piece, int16_t* samples, size_t frames) {
    if (!piece) return 0;
    // A null buffer is an error only when frames are asked for; asking for 0 frames gives 0 and
    // records nothing.
    if (!samples) return frames > 0 ? piece->failed(QV_ERROR_ARGUMENT, std::size_t{0}) : 0;
    return piece->replay->render(samples, frames);
}

size_t qv_render_voices(qv_piece* piece, int16_t* samples, size_t frames) {
    if (!piece) return 0;
    if (!samples) return frames > 0 ? piece->failed(QV_ERROR_ARGUMENT, std::size_t{0}) : 0;
    // Writes four samples a frame, one for each voice in turn, so 100 frames need room for 400
    // samples.
    return piece->replay->render_voices(samples, frames);
}

size_t qv_render_float(qv_piece* piece, float* samples, size_t frames) {
    if (!piece) return 0;
    if (!samples) return frames > 0 ? piece->failed(QV_ERROR_ARGUMENT, std::size_t{0}) : 0;
    return piece->replay->render(samples, frames);
}

int qv_set_voices(qv_piece* piece, unsigned mask) {
    if (!piece) return -1;
    if (mask > QV_ALL_VOICES) return piece->failed(QV_ERROR_ARGUMENT, -1);
    // Once something has been rendered, a voice muted or let in fades over a short run of frames
    // instead of jumping.
    piece->replay->set_voices(mask);
    return 0;
}

unsigned qv_voices(const qv_piece* piece) {
    return piece ? piece->replay->voices() : 0;
}

int qv_set_repeat(qv_piece* piece, int count) {
    if (!piece) return -1;
    if (count < -1) return piece->failed(QV_ERROR_ARGUMENT, -1);
    // Counts the passes after the first: 0 plays the piece once, 2 plays it three times.
    piece->replay->set_repeat(count);
    return 0;
}

int qv_set_tempo(qv_piece* piece, double factor) {
    if (!piece) return -1;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(factor >= 0.25 && factor <= 4.0)) return piece->failed(QV_ERROR_ARGUMENT, -1);
    // The replay counts tempo in 65536ths, so 1.5 becomes 98304. It holds from the present
    // position on; frames already passed keep their timing.
    piece->replay->set_tempo(static_cast<std::uint32_t>(std::llround(factor * qvlib::TEMPO_ONE)));
    return 0;
}

int qv_set_fade(qv_piece* piece, double seconds) {
    if (!piece) return -1;
    if (!(seconds >= 0 && seconds <= FADE_MOST_SECONDS))
        return piece->failed(QV_ERROR_ARGUMENT, -1);
    // The seconds are what replay_of reads when the rate changes; the replay itself holds only
    // frames.
    piece->fade_seconds = seconds;
    piece->replay->set_fade(
        static_cast<std::uint64_t>(std::llround(seconds * piece->replay->rate())));
    return 0;
}

void qv_close(qv_piece* piece) {
    delete piece;
}

int qv_set_rate(qv_piece* piece, int rate) {
    if (!piece) return -1;
    if (!device::rate_supported(rate)) return piece->failed(QV_ERROR_ARGUMENT, -1);
    try {
        // Assigned only once the new replay is complete, so running out of memory leaves the old
        // one and its position in place. Success goes back to the start, even when the rate is the
        // same.
        piece->replay = replay_of(*piece, rate);
    } catch (const std::bad_alloc&) {
        return piece->failed(QV_ERROR_MEMORY, -1);
    }
    return 0;
}

int qv_rate(const qv_piece* piece) {
    return piece ? piece->replay->rate() : 0;
}

uint32_t qv_length_ticks(const qv_piece* piece) {
    // One pass of the score, whatever the repeats and tempo.
    return piece ? piece->build.length_ticks : 0;
}

double qv_length_seconds(const qv_piece* piece) {
    // Infinity while the piece repeats without end.
    return piece ? piece->replay->seconds() : 0;
}

uint64_t qv_length_frames(const qv_piece* piece) {
    // UINT64_MAX while the piece repeats without end. Without a fade, the first call may run a
    // copy of the stream through to its end to count the frames, so it can take longer than later
    // ones.
    return piece ? piece->replay->length() : 0;
}

uint64_t qv_position_frames(const qv_piece* piece) {
    return piece ? piece->replay->position() : 0;
}

uint32_t qv_position_ticks(const qv_piece* piece) {
    if (!piece) return 0;
    // Ticks go on counting through the repeats and can outgrow 32 bits, so the largest value
    // stands for anything beyond.
    return static_cast<uint32_t>(
        std::min<std::uint64_t>(piece->replay->position_tick(), UINT32_MAX));
}

int qv_seek(qv_piece* piece, uint32_t tick) {
    if (!piece) return -1;
    // tick counts from 0. The replay starts over and runs forward without making samples, so a far
    // tick costs more; one past the end stops at the end.
    piece->replay->seek_tick(tick);
    return 0;
}

size_t qv_notes(const qv_piece* piece, qv_note* notes, size_t capacity) {
    if (!piece) return 0;
    // The return is the full count, not the number copied, so a call with null notes tells how
    // much room to bring.
    if (notes) std::copy_n(piece->notes.begin(), std::min(capacity, piece->notes.size()), notes);
    return piece->notes.size();
}

size_t qv_commands(const qv_piece* piece, qv_command* commands, size_t capacity) {
    if (!piece) return 0;
    const std::size_t n = std::min(capacity, piece->commands.size());
    for (std::size_t i = 0; commands && i < n; ++i) {
        const device::ToneCommand& c = piece->commands[i];
        commands[i] = {c.tick - 1, c.pitch, c.on, {0, 0}};
    }
    return piece->commands.size();
}

size_t qv_warnings(const qv_piece* piece, char* text, size_t text_size) {
    return put_text(piece ? piece->warnings : std::string(), text, text_size);
}

size_t qv_listing(const qv_piece* piece, int listing, char* text, size_t text_size) {
    if (!piece) return put_text(std::string(), text, text_size);
    // Must come before listings is indexed with this number.
    if (listing < QV_LISTING_BUILD || listing > QV_LISTING_SCORE)
        return piece->failed(QV_ERROR_ARGUMENT, put_text(std::string(), text, text_size));
    try {
        // Asked for rarely, so made when first asked for.
        std::lock_guard<std::mutex> lock(piece->listings_lock);
        auto& kept = piece->listings[listing];
        if (!kept) {
            // If making it throws, the place stays empty and a later call tries again.
            kept = listing == QV_LISTING_BUILD
                       ? qvlib::build(piece->bytes.data(), piece->bytes.size(), 1).messages
                       : qvlib::score_listing(piece->build.score);
        }
        return put_text(*kept, text, text_size);
    } catch (const std::bad_alloc&) {
        return piece->failed(QV_ERROR_MEMORY, put_text(std::string(), text, text_size));
    }
}

} // extern "C"
