// The music file format, defined once: the record framing, the codes of phrase and voice
// pairs, the scale, the duration tables, and the one walk over the records. The parser,
// the phrase expansion, the arrangement, the merger and the music tools all read files
// through this, so they cannot disagree on what a file holds or whether it is sound.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// ------------------------------------------------------------------ the file

// The loader reads into a buffer of this size; a file that fills it is too large.
constexpr int MUSIC_BUF_SIZE = 10000;
constexpr int MAX_MUSIC_BYTES = MUSIC_BUF_SIZE - 1;
constexpr const char* TOO_LARGE_MESSAGE = "Music file too large.";

constexpr std::uint8_t RECORD_MARK = 0xAA;
// Ends a record's pair list (in the first byte of a pair) and, between records, the file.
constexpr std::uint8_t END_MARK = 0xFF;

// The type byte halved selects the kind; its lowest bit is ignored.
constexpr int PHRASES = 10;
constexpr int VOICES = 4;
constexpr std::uint8_t PHRASE_TYPE = 0; // 2n and 2n + 1: phrase n, 0-9
constexpr std::uint8_t VOICE_TYPE = 20; // 20 + 2v and 21 + 2v: voice v, 0-3
constexpr std::uint8_t MISC_TYPE = 128; // and 129: the information record
constexpr int MISC_BODY_BYTES = 5;

// ------------------------------------------------------------------ phrase pairs

// Byte 0 of a phrase pair: a note code 0-84 or 86, the rest, the filler, or junk.
constexpr std::uint8_t REST_CODE = 85;
constexpr std::uint8_t LAST_NOTE_CODE = 86;
constexpr std::uint8_t FIRST_JUNK_CODE = 87;
constexpr std::uint8_t FILLER_CODE = 127; // skipped without a word

constexpr bool is_note_code(int code) {
    return code >= 0 && code <= LAST_NOTE_CODE && code != REST_CODE;
}

// A note code is a scale step (code / 4, 0-21: seven degrees an octave) and an accidental
// (code & 3).
constexpr int SCALE_DEGREES = 7;
constexpr std::uint8_t SCALE[SCALE_DEGREES] = {0, 2, 4, 5, 7, 9, 11}; // semitones
constexpr std::int16_t ACCIDENTAL[4] = {0, 1, -1, 0}; // natural, sharp, flat, natural

constexpr int note_step(int code) {
    return code / 4;
}
constexpr int note_accidental(int code) {
    return code & 3;
}
constexpr int note_code(int step, int accidental) {
    return step * 4 + accidental;
}
// Semitones at transposition 0: code 28 (step 7, natural) is pitch 0; -13 to 24 in all.
constexpr int note_pitch(int code) {
    const int step = note_step(code);
    return 12 * (step / SCALE_DEGREES) + SCALE[step % SCALE_DEGREES] +
           ACCIDENTAL[note_accidental(code)] - 12;
}

// Byte 1 of a phrase pair, the duration byte: bit 7 holds the note for its whole length,
// bits 0-6 index the duration and gap tables.
constexpr std::uint8_t NO_GAP = 0x80;
constexpr std::uint8_t DURATION_MASK = 0x7F;
constexpr std::uint8_t DURATION_CODES = 12;

extern const std::uint8_t dur_tab[DURATION_CODES]; // length of an entry, ticks
extern const std::uint8_t gap_tab[DURATION_CODES]; // silent ticks at its end

constexpr std::uint8_t duration_code(std::uint8_t duration_byte) {
    return duration_byte & DURATION_MASK;
}

// ------------------------------------------------------------------ voice pairs

// Byte 0 of a voice pair; byte 1 is the operand. Bytes 7-254 are no command.
enum VoiceCommand : std::uint8_t {
    NULL_COMMAND = 0,
    GO_TO = 1,
    PLAY_PHRASE = 2,
    TRANSPOSE = 3,
    VOLUME = 4,
    DISPLAY_VOICE = 5,
    COUNT = 6,
    VOICE_COMMANDS = 7,
};

// Transpose's operand: bits 0-6 the semitones, bit 7 set for downwards.
constexpr std::uint8_t TRANSPOSE_DOWN = 0x80;
constexpr int transpose_step(std::uint8_t operand) {
    const int step = operand & 0x7F;
    return (operand & TRANSPOSE_DOWN) ? -step : step;
}

// ------------------------------------------------------------------ reading a file

enum class RecordKind : std::uint8_t { phrase, voice, misc, end_byte, none };

// Why a file is refused; refusal_format gives the parser's message for each.
enum class Refusal : std::uint8_t {
    none,
    bad_mark,          // neither a record mark nor the end byte where a record begins
    no_end_of_record,  // a phrase body, or a record mark in the data's last byte
    no_end_to_arrange, // a voice body that runs out of data
    misc_length,       // the information record runs out, or the end byte follows it
    weird_record,      // a type byte that names no kind
};

// One step of the walk: a record, the end byte, or a refusal. A record whose body is at
// fault comes with its kind and body as well as the refusal, since the parser names the
// record before it finds the fault.
struct Record {
    RecordKind kind = RecordKind::none;
    std::uint8_t number = 0; // phrase 0-9 or voice 0-3
    std::uint8_t type = 0;   // the type byte as written
    std::int32_t start = 0;  // the record mark, or the end byte
    std::int32_t body = 0;   // the first body byte
    std::int32_t next = 0;   // where the next record begins (the data's length if refused)
    Refusal refusal = Refusal::none;
    std::int32_t value = 0; // the number the refusal's message shows
    std::int32_t at = 0;    // where the fault lies
};

// The records from the start of the data up to the end byte, the end of the data or the
// first fault. Nothing outside the data and nothing behind the end byte is read.
class RecordWalk {
  public:
    RecordWalk(const std::uint8_t* data, std::int32_t length);
    // The next step; false once the end byte, the end of the data or a refusal was met.
    bool next(Record& r);

  private:
    const std::uint8_t* data_;
    std::int32_t length_;
    std::int32_t pos_ = 0;
    bool done_ = false;
};

// The parser's message for a refusal: a printf format with at most one %d (for
// Record::value), ending in a newline. Empty for Refusal::none.
const char* refusal_format(Refusal r);

// Position of the end mark of the pair list that starts at `body`, or -1 when the data
// ends first. Only the first byte of each pair is looked at.
std::int32_t find_end_mark(const std::uint8_t* data, std::int32_t length, std::int32_t body);

// The pairs of one body, up to its end mark or the last whole pair of the data.
class PairWalk {
  public:
    PairWalk(const std::uint8_t* data, std::int32_t length, std::int32_t body)
        : data_(data), length_(length), pos_(body) {}
    bool next(std::uint8_t& first, std::uint8_t& second) {
        if (pos_ + 1 >= length_ || data_[pos_] == END_MARK) return false;
        first = data_[pos_];
        second = data_[pos_ + 1];
        pos_ += 2;
        return true;
    }
    // Where the next pair would stand: the end mark, a lone last byte, or the data's end.
    std::int32_t pos() const { return pos_; }

  private:
    const std::uint8_t* data_;
    std::int32_t length_;
    std::int32_t pos_;
};

// ------------------------------------------------------------------ the text form

// The music tools write a file as text (mus-dis) and make it back (mus-asm). A program
// handed such a text for a music file says what to do instead of showing the parser's
// verdict on it. These are the words that begin one of the text's records, and the mark of
// a comment; a music file begins with a record mark.
constexpr const char* TEXT_RECORD_WORDS[] = {"phrase", "voice", "misc", "eof", "bytes"};
constexpr char TEXT_COMMENT_MARK = ';';
// What follows the file's name when it is such a text.
constexpr const char* TEXT_FORM_ADVICE =
    " is in the music text form; make a music file of it with mus-asm first";

// Whether the n bytes of head begin as the text form does: after white space, a comment
// or one of its record words (in any case) standing alone.
bool looks_like_text_form(const char* head, std::size_t n);

// A Standard MIDI File, which mus-midi --import makes music files of, begins with the tag
// of its header chunk.
constexpr char MIDI_FILE_TAG[] = "MThd";
constexpr const char* MIDI_FILE_ADVICE =
    " is a MIDI file; make a music file of it with mus-midi --import first";
// For a file given where a music file is wanted that is in a form the tools make music
// files from (the text form, MIDI): what follows its name to say which tool to use.
// nullptr for anything else, which is left to the parser's verdict.
const char* other_form_advice(const char* head, std::size_t n);

} // namespace core
