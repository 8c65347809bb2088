/* quorvelandine.h: the music player as a library.

   A piece is built from the bytes of a music file exactly as the player builds it (the
   parser, the phrase expansion, the voice arrangement, the merger and the score table),
   played through the sequencer and the printer-port link into the emulated sound device,
   and rendered by the device's tone generator: 16-bit mono samples, at 44,100 Hz the very
   samples of `quorvelandine --render`.

   Threads: pieces are independent. Any number may be opened, rendered and closed from
   any number of threads at once, each giving the same samples as it would alone. One
   piece is used by one thread at a time (or under the caller's own lock); only the
   functions that take a const qv_piece* may be called on one piece from several threads
   at once, while no thread calls the others on it. Every piece is built and played by a
   player of its own, so opening takes no lock and pieces never wait for each other;
   rendering takes no lock. A player that mutes, seeks or pauses from another thread
   while rendering takes its own lock around both. A long render (over about three
   seconds of sound in one call) is spread over threads the call starts and ends itself.

   Failures are told through return values only: the library never prints, never exits
   and never aborts, whatever bytes it is given. Every function takes a null piece and
   then does nothing (returning 0, -1 or an empty result as it says). Why an open failed
   comes as one of the QV_ERROR_* codes from qv_open_status, and why a later call on a
   piece failed from qv_last_error.

   Text comes as the player writes it: its own bytes, a newline as LF. A text result is
   written snprintf-style: at most text_size - 1 bytes and a NUL (nothing when text_size
   is 0), and the function returns the length of the whole text, so that a buffer of that
   length + 1 holds it.

   Stable: every name in this header keeps its meaning and its signature for as long as
   the library's soname is libquorvelandine.so.1; later versions only add to it. */
#ifndef QUORVELANDINE_H
#define QUORVELANDINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ version */

/* The version of the header; qv_version() tells the library's. The major version is the
   soname's. */
#define QV_VERSION_MAJOR 1
#define QV_VERSION_MINOR 2
#define QV_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch */
#define QV_VERSION_NUMBER (QV_VERSION_MAJOR * 10000 + QV_VERSION_MINOR * 100 + QV_VERSION_PATCH)

/* The library's version as text ("1.2.0") and as a number like QV_VERSION_NUMBER. */
QV_API const char* qv_version(void);
QV_API int qv_version_number(void);

/* ------------------------------------------------------------------ a piece */

typedef struct qv_piece qv_piece;

/* Builds a piece from the bytes of a music file as the player does. On refusal returns
   NULL and writes the player's own message (for example "Misc. record has wrong
   length.") into message, cut to message_size - 1 bytes and NUL-terminated. */
QV_API qv_piece* qv_open(const void* bytes, size_t size, char* message, size_t message_size);

/* The emulated device's fault modes, for testing what a player does with a device that
   fails. A piece that the device does not play to its end (a handshake error) is refused
   like a bad file, with the player's message ("Handshake error 1"). */
enum {
    QV_DEVICE_NORMAL = 0, /* ready, and takes every byte */
    QV_DEVICE_DEAD = 1,   /* never ready: "Handshake error 1" */
    QV_DEVICE_STUCK = 2,  /* ready, but never takes a byte: "Handshake error 2" */
    QV_DEVICE_LATE = 3    /* ready only on the late_reads-th status read of each wait;
                             the link gives up after 999 reads */
};

/* As qv_open, on the device given: one of QV_DEVICE_*; late_reads counts only for
   QV_DEVICE_LATE (1 to 100000). An unknown device or a late_reads outside its range is
   refused with a message that says so. qv_open(b, s, m, n) is
   qv_open_device(b, s, QV_DEVICE_NORMAL, 0, m, n). */
QV_API qv_piece* qv_open_device(const void* bytes, size_t size, int device, uint32_t late_reads,
                                char* message, size_t message_size);

/* ------------------------------------------------------------------ errors */

/* Why a call failed. Programs are written against these numbers: they never change. */
enum {
    QV_OK = 0,
    QV_ERROR_REFUSED = 1,  /* the player refused the file (its message says why) */
    QV_ERROR_DEVICE = 2,   /* the device failed the handshake ("Handshake error N") */
    QV_ERROR_ARGUMENT = 3, /* an argument out of range (a device, a rate, no buffer) */
    QV_ERROR_MEMORY = 4    /* out of memory */
};

/* As qv_open_device, and *error (unless NULL) gets QV_OK or why it refused: a file the
   player refuses (QV_ERROR_REFUSED), a device that fails the handshake (QV_ERROR_DEVICE,
   message "Handshake error N"), an argument out of range (QV_ERROR_ARGUMENT: an unknown
   device, late_reads outside its range, no bytes for a size above 0), memory
   (QV_ERROR_MEMORY). */
QV_API qv_piece* qv_open_status(const void* bytes, size_t size, int device, uint32_t late_reads,
                                int* error, char* message, size_t message_size);

/* The failure of the last call on this piece that failed, QV_OK if none has (a call that
   succeeds later does not clear it): qv_render with no samples for frames above 0 and
   qv_set_rate with a rate out of range give QV_ERROR_ARGUMENT, as do qv_listing for an
   unknown listing and the transport's setters (qv_set_voices and the rest) for a value
   out of range; running out of memory gives QV_ERROR_MEMORY. A piece that has ended is
   not an error. QV_OK for a null piece. */
QV_API int qv_last_error(const qv_piece* piece);

/* A short English text for an error code ("no error", "out of memory", ...); never NULL:
   "unknown error" for a number that is none of them. */
QV_API const char* qv_error_string(int error);

/* Writes the piece's next frames, 16-bit mono at 44,100 Hz unless set otherwise: the
   samples of the WAV render. Returns the number written; 0 once the piece has ended, and
   0 (with QV_ERROR_ARGUMENT) for NULL samples when frames is above 0. */
QV_API size_t qv_render(qv_piece* piece, int16_t* samples, size_t frames);

QV_API void qv_close(qv_piece* piece);

/* ------------------------------------------------------------------ output rate */

#define QV_RATE_DEFAULT 44100
#define QV_RATE_MIN 8000
#define QV_RATE_MAX 192000

/* Sets the output rate in frames a second, QV_RATE_MIN to QV_RATE_MAX, and goes back to
   the start of the piece. 0 when set; -1 (and nothing changed) for a rate out of range
   or one this build cannot render (QV_ERROR_ARGUMENT), or when memory runs out
   (QV_ERROR_MEMORY). Every pitch sounds whose fundamental lies below half the rate (its
   overtones up to the tone generator's ceiling, at least the fundamental); the others
   fall silent: at 8,000 Hz pitches 48 to 63, at 11,025 Hz 53 to 63, at 16,000 Hz 60 to
   63, at 19,913 Hz and above none.
   Memory: each rate has tone tables (up to a few hundred KB, built as its pitches first
   sound), shared by all the pieces at that rate. They are freed when the last piece
   using them closes or changes its rate, except those of the two rates set last, which
   are kept for the next piece: a host that goes through many rates holds only the
   tables of the rates its open pieces use, and two more. */
QV_API int qv_set_rate(qv_piece* piece, int rate);
QV_API int qv_rate(const qv_piece* piece);

/* ------------------------------------------------------------------ time */

/* A tick is one step of the player's timer, 16384 / 1193182 s (72.83 a second). Ticks
   here count from the start of the piece: tick 0 sounds from frame 0, and the sound of
   tick t begins at the frame nearest t * 16384 * rate / 1193182. */
#define QV_TICK_CLOCK_HZ 1193182
#define QV_TICK_CLOCK_COUNTS 16384

/* The piece's length as the player counts it while playing: the ticks its score table
   takes, from the first tick to the one that meets the table's end (one pass, whatever the
   repeats). */
QV_API uint32_t qv_length_ticks(const qv_piece* piece);

/* What will play, with the repeats, the tempo and the fade as set: in seconds, to the
   tick that meets the end of the last pass; in frames, every frame qv_render gives from
   the start at the current rate, to the end of the release of the last note (or to the
   end of the fade). With nothing set, the length of the WAV render's data. Without end
   (an endless repeat): infinity and UINT64_MAX. After a change of tempo in the middle,
   from the start as it has played and the rest at the new tempo. Working out the frames
   plays the rest of the piece through without rendering it (well under a millisecond a
   pass of a long piece), once after each change. */
QV_API double qv_length_seconds(const qv_piece* piece);
QV_API uint64_t qv_length_frames(const qv_piece* piece);

/* The next frame qv_render writes, counted from the start, and the tick it falls in
   (counting on through the repeats). */
QV_API uint64_t qv_position_frames(const qv_piece* piece);
QV_API uint32_t qv_position_ticks(const qv_piece* piece);

/* Goes to the first frame of the tick, counting on through the repeats: what sounds there
   sounds as it would have if the piece had been rendered from the start up to it, with
   the voices, tempo and repeats as they are set now. A tick beyond the end goes to the
   end. Its cost grows with how far into the piece it goes. 0, or -1 for a null piece. */
QV_API int qv_seek(qv_piece* piece, uint32_t tick);

/* ------------------------------------------------------------------ transport */

/* The voices, numbered 0 to 3 as the piece's voice records number them. The device plays
   every voice's commands whatever is muted (so muting one voice changes nothing in how the
   others sound); each of its tones belongs to the voice whose note-on sounded it last, and
   a muted voice's tones go on unheard. The device sounds a pitch once however many voices
   play it: where two voices sound one pitch at once, the mix has that pitch once (a
   note-off from either ends it, a note-on from the second starts its attack again), and
   it is heard on the channel, and under the mute, of the voice that sounded it last; the
   other voice's channel lacks it for as long. Elsewhere the four channels add up to the
   mix within 2. Where one voice's note ends at the frame another's begins, the device
   hands the first tone over to the second (no release, no attack): each channel then
   has its part of that one tone, cut where it is handed over. */
#define QV_ALL_VOICES 0x0F

/* Bit v set: voice v (0 to 3) sounds. 0 when set; -1 (nothing changed) for a mask above
   15. Takes effect at the next frame rendered; a voice that falls silent releases as the
   device releases a note (5 ms), and one let in again sounds at once what it holds,
   with an attack. Set before the first frame (or followed by a seek), the piece sounds
   as if it had always been so. Default QV_ALL_VOICES. */
QV_API int qv_set_voices(qv_piece* piece, unsigned mask);
QV_API unsigned qv_voices(const qv_piece* piece);

/* As qv_render, four interleaved channels a frame, channel v being voice v as the piece
   renders with only that voice sounding (a muted voice's channel is silent): sample for
   sample qv_render's with qv_set_voices(piece, 1 << v) from the same start. It ends with
   qv_render (qv_length_frames). Both go on from the same position, so they may take
   turns. */
QV_API size_t qv_render_voices(qv_piece* piece, int16_t* samples, size_t frames);

/* As qv_render, in floats (1.0 is full scale, 32768 in 16 bits), not rounded to 16 bits:
   rounded, they give qv_render's samples within 1. */
QV_API size_t qv_render_float(qv_piece* piece, float* samples, size_t frames);

/* The piece plays 1 + count times, each pass following the last with no gap: the tick
   after the one that meets the score's end plays the first tick again, and no
   all-notes-off comes between (a note held over the end sounds on). -1: without end. 0
   (the default) plays it once. 0 when set; -1 (nothing changed) for a count below -1. A
   piece already past its new last pass ends at once. */
QV_API int qv_set_repeat(qv_piece* piece, int count);

/* Ticks a second times factor, 0.25 to 4.0; pitch unchanged (and each note's attack and
   release as long as before). 0 when set; -1 (nothing changed) outside. From the next
   frame rendered. Default 1. */
QV_API int qv_set_tempo(qv_piece* piece, double factor);

/* The last `seconds` before the end of a finite piece (with its repeats) fade to silence,
   linearly, to the frame at which the player switches every pitch off after the last
   pass; the piece then ends there, without the release that follows. 0 (the default):
   none. 0 when set; -1 (nothing changed) for a negative or endless time. A piece without
   end has no fade. */
QV_API int qv_set_fade(qv_piece* piece, double seconds);

/* ------------------------------------------------------------------ what is played */

/* One note as it is played: tick (from the start) and length in ticks, from its note-on
   to its note-off; the voice (0 to 3) that plays it; the pitch in semitones, -64 to 63, 0
   being middle C (261.63 Hz), as the device sounds it (the score keeps 7 bits of it).
   Repeats and transpositions are in it, as the arrangement plays them. */
typedef struct qv_note {
    uint32_t tick;
    uint32_t length;
    int8_t pitch;
    uint8_t voice;
    uint8_t reserved[2]; /* 0 */
} qv_note;

/* Copies up to capacity notes into notes (which may be NULL when capacity is 0), in
   order of tick, then voice, then pitch. Returns the number of notes the piece has. */
QV_API size_t qv_notes(const qv_piece* piece, qv_note* notes, size_t capacity);

/* One tone command as the emulated device took it: the tick (from the start), the pitch
   and 1 for a note-on, 0 for a note-off. The switch-off the player sends after the piece
   (a note-off for every pitch) is the last of them. */
typedef struct qv_command {
    uint32_t tick;
    int8_t pitch;
    uint8_t on;
    uint8_t reserved[2]; /* 0 */
} qv_command;

/* As qv_notes, for the commands in the order the device took them. */
QV_API size_t qv_commands(const qv_piece* piece, qv_command* commands, size_t capacity);

/* ------------------------------------------------------------------ text */

/* The builder's warnings of an accepted piece ("Unimplemented feature: volume", "Too many
   notes..."), every line as the player prints it; "" when there were none. */
QV_API size_t qv_warnings(const qv_piece* piece, char* text, size_t text_size);

/* The debugging listings, as the player prints them with debugging on. */
enum {
    QV_LISTING_BUILD = 0, /* the records found, the arrangement commands, the phrases
                             expanded, the size of each voice */
    QV_LISTING_SCORE = 1  /* the score table */
};

/* The listing asked for, built again from the piece's bytes (a few milliseconds; a
   hostile file's may run to megabytes), once for each piece: any number of threads may
   ask for a listing of one piece at once. Returns its length; 0 and "" for an unknown
   listing (QV_ERROR_ARGUMENT) or when memory runs out (QV_ERROR_MEMORY). */
QV_API size_t qv_listing(const qv_piece* piece, int listing, char* text, size_t text_size);

/* The player's menu's own words, for a front end that draws the menu itself (the web
   page does), so that it says what the player says. */
enum {
    QV_MENU_TITLE = 0,       /* "Quorvelandine v1.1", in the frame's top box */
    QV_MENU_REFUSED_KEY = 1, /* "Don't type that!", the answer to a key that chooses no piece */
    QV_MENU_TESTING_ON = 2,  /* "Testing on", the answer to '*' turning debugging on */
    QV_MENU_TESTING_OFF = 3  /* "Testing off", and to its turning it off */
};

/* The words asked for, without a newline, in static storage; NULL for any other. */
QV_API const char* qv_menu_text(int which);

/* ------------------------------------------------------------------ WAV files */

/* The bytes that come before the samples in the WAV file quorvelandine --render writes,
   for frames 16-bit mono frames at rate (QV_RATE_MIN to QV_RATE_MAX): with the samples of
   qv_render after it, byte for byte the render's file, for a caller that writes WAV files
   where the player cannot (a web page, say). Returns its size, QV_WAV_HEADER_SIZE, and
   writes it only into a header_size that large; 0 for a rate out of range or for more
   samples than a plain WAV file holds (4 GiB). */
#define QV_WAV_HEADER_SIZE 80
QV_API size_t qv_wav_header(uint64_t frames, int rate, void* header, size_t header_size);

#ifdef __cplusplus
}
#endif

#endif /* QUORVELANDINE_H */
