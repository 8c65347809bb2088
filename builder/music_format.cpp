// The music file format: the duration tables and the walk over the records.
#include "builder/music_format.h"

#include <cstring>

namespace core {

// A quarter note is code 8, 32 ticks. Each odd code is 1.5 times the even one before it;
// the gap of code k is k / 2 + 1.
const std::uint8_t dur_tab[DURATION_CODES] = {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96};
const std::uint8_t gap_tab[DURATION_CODES] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};

namespace {

// The mark byte and the type byte, then the body: 2 + 5 = 7 bytes.
constexpr int MISC_RECORD_BYTES = 2 + MISC_BODY_BYTES;

} // namespace

std::int32_t find_end_mark(const std::uint8_t* data, std::int32_t length, std::int32_t body) {
    // Steps by whole pairs, so a 0xFF in a second byte is passed over: in 10 FF FF the mark is
    // found at body + 2, not body + 1.
    for (std::int32_t j = body; j < length; j += 2)
        if (data[j] == END_MARK) return j;
    return -1;
}

// A negative length counts as 0, so the first next() returns false without reading the data.
RecordWalk::RecordWalk(const std::uint8_t* data, std::int32_t length)
    : data_(data), length_(length < 0 ? 0 : length) {}

bool RecordWalk::next(Record& r) {
    if (done_ || pos_ >= length_) return false;
    const std::int32_t i = pos_;
    r = Record{};
    r.start = i;
    r.at = i;
    // Every refusal and the end byte return with this still set, which makes the following call
    // return false.
    done_ = true; // unless a sound record below lets the walk go on

    const std::uint8_t b = data_[i];
    if (b == END_MARK) {
        r.kind = RecordKind::end_byte;
        r.next = i + 1;
        return true;
    }
    if (b != RECORD_MARK) {
        r.refusal = Refusal::bad_mark;
        r.value = b;
        return true;
    }
    if (i + 1 >= length_) {
        // A record mark with no room left for its type byte.
        r.refusal = Refusal::no_end_of_record;
        return true;
    }
    r.type = data_[i + 1];
    r.body = i + 2;
    const int q = r.type / 2;
    // Types 0-19 are phrases and 20-27 voices. Type 23 gives q = 11, which is voice 11 - 10 = 1.
    if (q < PHRASES || (q >= VOICE_TYPE / 2 && q < VOICE_TYPE / 2 + VOICES)) {
        const bool phrase = q < PHRASES;
        r.kind = phrase ? RecordKind::phrase : RecordKind::voice;
        r.number = static_cast<std::uint8_t>(phrase ? q : q - VOICE_TYPE / 2);
        const std::int32_t end = find_end_mark(data_, length_, r.body);
        if (end < 0) {
            r.refusal = phrase ? Refusal::no_end_of_record : Refusal::no_end_to_arrange;
            // The kind, number and body set above stay in the record, so the caller can still name
            // what was refused.
            r.next = length_;
            return true;
        }
        r.next = end + 1;
    } else if (q == MISC_TYPE / 2) {
        r.kind = RecordKind::misc;
        // This record has no end mark to search for; its fixed size alone places the next one.
        r.next = i + MISC_RECORD_BYTES;
        // Ending exactly at the end of the data is fine: nothing follows to check.
        if (r.next > length_) {
            r.refusal = Refusal::misc_length;
            r.next = length_;
            return true;
        }
        // The fault lies at the byte after the record, so `at` moves there. A record at 0 is
        // refused if byte 7 is 0xFF, but accepted if the data stops at 7 bytes.
        if (r.next < length_ && data_[r.next] == END_MARK) {
            r.refusal = Refusal::misc_length;
            r.at = r.next;
            return true;
        }
    } else {
        r.refusal = Refusal::weird_record;
        // The type with its lowest bit cleared: both 130 and 131 are reported as 130.
        r.value = 2 * q;
        return true;
    }
    // Only a sound phrase, voice or information record gets this far and lets the walk continue.
    pos_ = r.next;
    done_ = false;
    return true;
}

const char* refusal_format(Refusal r) {
    switch (r) {
    case Refusal::none:
        return "";
    case Refusal::bad_mark:
        return "Bad end-of-file %d\n";
    case Refusal::no_end_of_record:
        return "No end of record\n";
    case Refusal::no_end_to_arrange:
        return "No end to Arrange record\n";
    case Refusal::misc_length:
        return "Misc. record has wrong length.\n";
    case Refusal::weird_record:
        return "Wierd record: %d.\n";
    }
    return "";
}

namespace {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
constexpr bool is_space(char c) {
    return is_blank(c) || c == '\v' || c == '\f';
}
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool is_letter(char c) {
    return lower(c) >= 'a' && lower(c) <= 'z';
}

} // namespace

bool looks_like_text_form(const char* head, std::size_t n) {
    std::size_t i = 0;
    while (i < n && is_blank(head[i]))
        ++i;
    // Nothing but blanks, or no bytes at all, is not the text form.
    if (i == n) return false;
    if (head[i] == TEXT_COMMENT_MARK) return true;
    std::size_t end = i;
    while (end < n && is_letter(head[end]))
        ++end;
    // The word has to stand alone: "eof;" passes, "phrase1" does not. A word cut off by the end of
    // head passes too.
    if (end < n && !is_space(head[end]) && head[end] != TEXT_COMMENT_MARK) return false;
    for (const char* word : TEXT_RECORD_WORDS) {
        std::size_t k = 0;
        while (i + k < end && word[k] != '\0' && lower(head[i + k]) == word[k])
            ++k;
        // Both must end together: "phr" leaves letters of the word over, "phrases" leaves letters
        // of the head over.
        if (i + k == end && word[k] == '\0') return true;
    }
    return false;
}

const char* other_form_advice(const char* head, std::size_t n) {
    if (looks_like_text_form(head, n)) return TEXT_FORM_ADVICE;
    // Leaves out the string's terminating zero, so four bytes are compared.
    const std::size_t tag = sizeof MIDI_FILE_TAG - 1;
    if (n >= tag && std::memcmp(head, MIDI_FILE_TAG, tag) == 0) return MIDI_FILE_ADVICE;
    return nullptr;
}
} // namespace core
