// The music text assembler: a line-at-a-time reader with a small state (outside a
// record, inside a phrase, inside a voice, behind the end byte) that reports every
// problem with its line and column.
#include "builder/music_format.h"
#include "tools/text/music_text.h"
#include "tools/text/music_text_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace musictext {

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 127 can be.
std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// Decimal or 0x hexadecimal, nothing else.
std::optional<long> parse_int(std::string_view s) {
    // An empty text has no digits; this also covers a bare sign that do_command has stripped, as
    // in "transpose +".
    if (s.empty()) return std::nullopt;
    int base = 10;
    // from_chars does not know the 0x prefix, so it is cut off here. "0x" alone is too short for
    // this branch, is read as decimal, stops at the x and is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // All three tests are needed: ec catches text without digits and values too large for a long,
    // the pointer catches trailing characters as in "12a", and the sign test is there because
    // from_chars reads a minus for a signed type.
    if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}

// The first character may not be a digit. That is what lets do_command tell "goto 12", a pair
// number, from "goto loop", a label.
bool is_identifier(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// Builds a record that carries only the refusal, so that do_eof can quote the wording of
// refusal_text instead of keeping its own copy.
std::string misc_length_text() {
    Record r;
    r.refusal = Refusal::misc_length;
    return refusal_text(r);
}

// The text is a view into the assembler's input and owns nothing, so whatever outlives the line,
// such as a Fixup's label, copies it into a string.
struct Token {
    std::string_view text;
    int column;
};

// Cuts at white space and gives each token the column of its first byte, counted from 1; a tab
// counts as one column. In " play 3" the tokens stand in columns 2 and 7.
std::vector<Token> split(std::string_view line) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size()) break;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        out.push_back({line.substr(start, i - start), static_cast<int>(start) + 1});
    }
    return out;
}

// Turns the text into bytes in one pass. run feeds do_line, which picks a handler by state_ and
// first word; the handlers append through emit and collect errors and warnings in out_ rather than
// stopping. Only two things wait: goto labels until their record closes, since a label may stand
// below its goto, and the check of played phrases until the text ends, since a phrase may follow
// the voice that plays it.
class Assembler {
  public:
    Assembly run(std::string_view text) {
        std::size_t pos = 0;
        // The loop really ends at the break. A text that ends in a newline still gives one last
        // empty line, so "eof" plus a newline leaves line_no_ at 2.
        while (pos <= text.size()) {
            std::size_t nl = text.find('\n', pos);
            std::size_t end = nl == std::string_view::npos ? text.size() : nl;
            std::string_view line = text.substr(pos, end - pos);
            // Lines may end in CR LF; only the one CR before the newline is dropped.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++line_no_;
            do_line(line);
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        // The error points at the header's line, where the open record began, not at the end of
        // the text. Closing it still reports its missing labels.
        if (state_ == State::Phrase || state_ == State::Voice) {
            error_at(record_line_, 1, record_title_ + " has no end: write end to close it");
            close_record();
        }
        final_checks();
        // The result is moved out and the state is not reset, so an Assembler serves a single run.
        return std::move(out_);
    }

  private:
    enum class State { Top, Phrase, Voice, AfterEof };
    // A goto whose label is not settled yet: index is the place of its operand byte in out_.bytes.
    // An index stays right as the vector grows, where a pointer would not.
    struct Fixup {
        std::size_t index;
        std::string label;
        int line, column;
    };
    struct Use {
        int phrase, line, column;
    };

    // Bytes are collected even after an error, so whoever uses them must look at errors first.
    Assembly out_;
    State state_ = State::Top;
    int line_no_ = 0;
    int record_line_ = 0;
    std::string record_title_;
    int pairs_ = 0; // pairs of the open record so far
    // Label to pair number, counted from 1 and kept for the open record only; the same name may be
    // used again in the next record.
    std::map<std::string, int> labels_;
    std::vector<Fixup> fixups_;
    struct NumericGoto {
        long target;
        int line, column;
    };
    // Gotos written with a number are checked at close too, because only then is the count of
    // pairs known. They lead to warnings, while a missing label is an error.
    std::vector<NumericGoto> numeric_gotos_;
    bool after_misc_ = false; // the last record was the misc record, of this line:
    int misc_line_ = 0;
    bool size_reported_ = false;
    bool any_record_ = false;
    std::set<int> phrases_made_, voices_made_;
    std::vector<Use> plays_;

    void error_at(int line, int column, std::string text) {
        out_.errors.push_back({line, column, std::move(text)});
    }
    void error(const Token& t, std::string text) { error_at(line_no_, t.column, std::move(text)); }
    void warning(int line, int column, std::string text) {
        out_.warnings.push_back({line, column, std::move(text)});
    }

    // Every byte is appended here, so the size limit is tested in one place. size_reported_ holds
    // the message to the first byte past the limit; later bytes are still appended.
    void emit(long byte, int column) {
        out_.bytes.push_back(static_cast<std::uint8_t>(byte));
        if (out_.bytes.size() > MAX_FILE_BYTES && !size_reported_) {
            size_reported_ = true;
            error_at(line_no_, column,
                     "the music file grows past " + std::to_string(MAX_FILE_BYTES) +
                         " bytes here; the player loads no larger file");
        }
    }

    // Both bounds are allowed values. On failure the error is already recorded, so callers just
    // give up on the empty result without adding another.
    std::optional<long> number(const Token& t, long lo, long hi, const char* what) {
        auto v = parse_int(t.text);
        if (!v || *v < lo || *v > hi) {
            error(t, std::string("expected ") + what + " from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not " + quoted(t.text));
            return std::nullopt;
        }
        return v;
    }

    // "type T" behind a record header: T must name the same record kind.
    bool header_type(const std::vector<Token>& tk, std::size_t& i, long& type, long even) {
        // The type is optional; without it the caller's default in type stands.
        if (i >= tk.size()) return true;
        if (lower(tk[i].text) != "type") {
            error(tk[i], "unexpected " + quoted(tk[i].text));
            return false;
        }
        if (i + 1 >= tk.size()) {
            error(tk[i], "type needs the type byte after it");
            return false;
        }
        auto t = number(tk[i + 1], 0, 255, "a type byte");
        if (!t) return false;
        // Halving drops the lowest bit, so an even type and the odd one after it count as the same
        // record. With an even of 32, 33 passes (both halve to 16) and 34 does not (17).
        if (*t / 2 != even / 2) {
            error(tk[i + 1], "type byte " + std::to_string(*t) + " does not make this record; " +
                                 std::to_string(even) + " or " + std::to_string(even + 1) +
                                 " does");
            return false;
        }
        type = *t;
        i += 2;
        if (i < tk.size()) {
            error(tk[i], "unexpected " + quoted(tk[i].text));
            return false;
        }
        return true;
    }

    void do_line(std::string_view line) {
        // The comment is cut from the tail, so the columns of the tokens before it do not move.
        std::size_t semi = line.find(TEXT_COMMENT_MARK);
        if (semi != std::string_view::npos) line = line.substr(0, semi);
        auto tk = split(line);
        if (tk.empty()) return;
        std::string word = lower(tk[0].text);
        bool header = std::find(std::begin(TEXT_RECORD_WORDS), std::end(TEXT_RECORD_WORDS), word) !=
                      std::end(TEXT_RECORD_WORDS);

        // This comes first because behind the end byte even a record word is an error.
        if (state_ == State::AfterEof) {
            if (word == "bytes") return do_bytes(tk);
            return error(
                tk[0],
                "only bytes lines may follow eof; the player reads nothing behind the end byte");
        }
        if (header && (state_ == State::Phrase || state_ == State::Voice)) {
            error(tk[0], record_title_ + " (line " + std::to_string(record_line_) +
                             ") has no end: write end before this line");
            // No end mark is written, but the error above already spoils the result. Closing
            // returns to State::Top, so the new header below is handled as usual and not as a
            // pair.
            close_record();
        }
        // Inside a record any remaining word belongs to a pair line, so this must come before the
        // words that are valid only outside one.
        if (state_ == State::Phrase || state_ == State::Voice) return do_pair_line(tk);

        if (word == "phrase" || word == "voice") return do_record_header(tk, word == "phrase");
        if (word == "misc") return do_misc(tk);
        if (word == "eof") return do_eof(tk);
        if (word == "bytes")
            return error(tk[0],
                         "bytes lines belong behind eof; before it they would break the file");
        error(tk[0],
              quoted(tk[0].text) + " outside a record; a record begins with phrase, voice or misc");
    }

    void do_record_header(const std::vector<Token>& tk, bool phrase) {
        // A faulty header still opens its record, so that its lines are checked as what
        // they are meant to be instead of each being reported as outside a record.
        const char* kind = phrase ? "phrase" : "voice";
        std::optional<long> n;
        if (tk.size() < 2)
            error(tk[0], std::string(kind) + " needs its number");
        else
            n = number(tk[1], 0, phrase ? 9 : 3, phrase ? "a phrase number" : "a voice number");
        // Each number has two type values, hence the step of 2. A missing number counts as 0 here,
        // just so that there is a type to emit.
        long even = (phrase ? PHRASE_TYPE : VOICE_TYPE) + 2 * n.value_or(0);
        long type = even;
        std::size_t i = 2;
        // The result is not needed: a bad type has been reported, and the record opens either way.
        if (n) header_type(tk, i, type, even);
        emit(RECORD_MARK, tk[0].column);
        emit(type, tk[0].column);
        // Without a good number the record is still read, but it makes no phrase or voice.
        if (n) (phrase ? phrases_made_ : voices_made_).insert(static_cast<int>(*n));
        any_record_ = true;
        after_misc_ = false;
        state_ = phrase ? State::Phrase : State::Voice;
        record_line_ = line_no_;
        record_title_ = std::string(kind) + " " + (n ? std::to_string(*n) : std::string("?"));
        pairs_ = 0;
        labels_.clear();
        fixups_.clear();
        numeric_gotos_.clear();
    }

    void do_misc(const std::vector<Token>& tk) {
        // Six tokens are the word and its five bytes; an optional type may follow from index 6.
        if (tk.size() < 6) return error(tk[0], "misc needs its five body bytes");
        std::array<long, 5> body{};
        for (int k = 0; k < 5; ++k) {
            auto b = number(tk[1 + k], 0, 255, "a byte");
            if (!b) return;
            body[k] = *b;
        }
        long type = MISC_TYPE;
        std::size_t i = 6;
        // Every check is made before the first emit, so a refused misc line adds no bytes and does
        // not touch after_misc_. Unlike phrase and voice, misc is complete on one line and opens
        // no state.
        if (!header_type(tk, i, type, MISC_TYPE)) return;
        emit(RECORD_MARK, tk[0].column);
        emit(type, tk[0].column);
        for (int k = 0; k < 5; ++k)
            emit(body[k], tk[1 + k].column);
        any_record_ = true;
        after_misc_ = true;
        misc_line_ = line_no_;
    }

    void do_eof(const std::vector<Token>& tk) {
        if (tk.size() > 1) return error(tk[1], "unexpected " + quoted(tk[1].text));
        // When eof is refused the state stays Top, so bytes lines after it are reported as well.
        if (after_misc_)
            return error(tk[0], "the end byte may not follow the misc record of line " +
                                    std::to_string(misc_line_) + " (the player says \"" +
                                    misc_length_text() +
                                    "\"); put "
                                    "another record between them");
        emit(END_MARK, tk[0].column);
        state_ = State::AfterEof;
    }

    void do_bytes(const std::vector<Token>& tk) {
        if (tk.size() < 2) return error(tk[0], "bytes needs at least one byte");
        // The values are gathered first and emitted only when the whole line is good, so a bad
        // byte leaves nothing of its line in the output.
        std::vector<long> v;
        for (std::size_t i = 1; i < tk.size(); ++i) {
            auto b = number(tk[i], 0, 255, "a byte");
            if (!b) return;
            v.push_back(*b);
        }
        for (std::size_t i = 0; i < v.size(); ++i)
            emit(v[i], tk[i + 1].column);
    }

    // The record's end mark: goto labels are settled now that every pair is known.
    void close_record() {
        // it->second is the label's pair number and must fit the goto's one operand byte, which
        // held 0 until now. A label on pair 256 is therefore an error.
        for (const auto& f : fixups_) {
            auto it = labels_.find(f.label);
            if (it == labels_.end()) {
                error_at(f.line, f.column, "no label " + quoted(f.label) + " in " + record_title_);
            } else if (it->second > 255) {
                error_at(f.line, f.column,
                         "label " + quoted(f.label) + " is pair " + std::to_string(it->second) +
                             "; goto reaches only pairs 1 to 255");
            } else {
                out_.bytes[f.index] = static_cast<std::uint8_t>(it->second);
            }
        }
        // The end mark counts as a target one past the last pair: with three pairs, 1 to 4 are
        // accepted and 0 and 5 draw the warning.
        for (const auto& [target, line, column] : numeric_gotos_)
            if (target == 0 || target > pairs_ + 1)
                warning(line, column,
                        "goto " + std::to_string(target) + " names no pair of " + record_title_ +
                            ", which has pairs 1 to " + std::to_string(pairs_ + 1));
        fixups_.clear();
        numeric_gotos_.clear();
        state_ = State::Top;
    }

    void do_pair_line(std::vector<Token> tk) {
        std::size_t i = 0;
        // The number this line's pair will get. It is also what a label on this line means, even
        // when the line holds no pair.
        int this_pair = pairs_ + 1;
        // [N]: the pair number, checked so that a hand edit cannot shift goto targets unseen.
        if (tk[i].text.size() >= 3 && tk[i].text.front() == '[' && tk[i].text.back() == ']') {
            auto n = parse_int(tk[i].text.substr(1, tk[i].text.size() - 2));
            if (!n)
                return error(tk[i],
                             "expected a pair number in brackets, not " + quoted(tk[i].text));
            if (*n != this_pair)
                return error(tk[i], "this is pair " + std::to_string(this_pair) + " of " +
                                        record_title_ + ", not " + std::to_string(*n));
            ++i;
        }
        // Several labels may stand before one pair, and all get the same number. A lone ":" is too
        // short to be a label and falls through to the command check.
        while (i < tk.size() && tk[i].text.size() > 1 && tk[i].text.back() == ':') {
            std::string name(tk[i].text.substr(0, tk[i].text.size() - 1));
            if (state_ != State::Voice)
                return error(tk[i], "labels belong in voice records, where goto can use them");
            if (!is_identifier(name))
                return error(tk[i],
                             "a label is a letter or _ followed by letters, digits or _, not " +
                                 quoted(name));
            // emplace does not replace an existing entry, so its false result marks the duplicate
            // and the first definition stays.
            if (!labels_.emplace(name, this_pair).second)
                return error(tk[i],
                             "label " + quoted(name) + " is already defined in " + record_title_);
            ++i;
        }
        if (i == tk.size()) return; // only labels: they name the next pair
        std::vector<Token> rest(tk.begin() + static_cast<long>(i), tk.end());
        std::string word = lower(rest[0].text);
        // end is no pair and does not raise pairs_. A label in front of it names pairs_ + 1, a
        // target that close_record accepts.
        if (word == "end") {
            if (rest.size() > 1) return error(rest[1], "unexpected " + quoted(rest[1].text));
            emit(END_MARK, rest[0].column);
            close_record();
            return;
        }
        // raw is taken before the split by state, so it works in phrases and voices alike.
        if (word == "raw") return do_raw(rest);
        if (state_ == State::Phrase)
            do_note(rest);
        else
            do_command(rest, word);
    }

    void do_raw(const std::vector<Token>& tk) {
        if (tk.size() != 3)
            return error(tk.size() < 3 ? tk[0] : tk[3], "raw takes exactly two bytes");
        auto a = number(tk[1], 0, 255, "a byte");
        if (!a) return;
        auto b = number(tk[2], 0, 255, "a byte");
        if (!b) return;
        // Only the first byte is restricted, as that is where the end mark stands; 255 is allowed
        // as the second.
        if (*a == END_MARK)
            return error(tk[1], "255 in a pair's first byte is the end mark; write end");
        pair(*a, *b, tk[1].column, tk[2].column);
    }

    // The only place that raises pairs_, so a line refused before this call does not count as a
    // pair.
    void pair(long a, long b, int col_a, int col_b) {
        emit(a, col_a);
        emit(b, col_b);
        ++pairs_;
    }

    // A length may be given by name or by code. Names are compared as written, case included.
    // Codes stop at 127, and do_note sets NO_GAP on top of them; a code from DURATION_CODES up is
    // kept, with a warning.
    std::optional<long> duration(const Token& t) {
        for (int k = 0; k < DURATION_CODES; ++k)
            if (t.text == DURATION_NAMES[k]) return static_cast<long>(k);
        auto v = parse_int(t.text);
        if (!v || *v > 127) {
            error(t, "expected a duration (1/64 ... 1/2., or a code from 0 to 127), not " +
                         quoted(t.text));
            return std::nullopt;
        }
        if (*v >= DURATION_CODES)
            warning(line_no_, t.column,
                    "duration code " + std::to_string(*v) +
                        " has no length in the player's tables");
        return v;
    }

    std::optional<long> note_code(const Token& t) {
        std::string_view s = t.text;
        const char* letter = nullptr;
        // strchr also finds the closing zero of LETTERS, so a zero byte in the text must be kept
        // away from it. toupper lets "c4" pass for "C4".
        if (s.size() >= 2 && s.size() <= 3 && s[0] != '\0')
            letter = std::strchr(LETTERS, std::toupper(static_cast<unsigned char>(s[0])));
        if (!letter) {
            error(t, "expected a note (such as C4, F#3, Bb4), rest, raw or end, not " + quoted(s));
            return std::nullopt;
        }
        int acc = 0;
        if (s.size() == 3) {
            const char* a = s[1] != '\0' ? std::strchr(ACCIDENTAL_CHARS, s[1]) : nullptr;
            if (!a) {
                error(t, "the accidental of " + quoted(s) +
                             " is not # (sharp), b (flat) or n (natural)");
                return std::nullopt;
            }
            // 0 means no accidental was written; otherwise it is the sign's place in
            // ACCIDENTAL_CHARS counted from 1. The sign is not folded to upper or lower case, so
            // in "bb4" the first b is the letter and the second the flat.
            acc = static_cast<int>(a - ACCIDENTAL_CHARS) + 1;
        }
        char oct = s.back();
        if (oct < '3' || oct > '6') {
            error(t, "the octave of " + quoted(s) + " is not 3 to 6 (C4 is middle C)");
            return std::nullopt;
        }
        // Steps count scale degrees from the lowest octave: the octaves above it times
        // SCALE_DEGREES, plus the letter's place in LETTERS. The accidental goes separately into
        // core::note_code.
        int step = (oct - '0' - LOWEST_OCTAVE) * SCALE_DEGREES + static_cast<int>(letter - LETTERS);
        long code = core::note_code(step, acc);
        // The rest has a code that a spelled note can work out to. Without this test such a note
        // would silently become a rest.
        if (code == REST_CODE) {
            error(t,
                  quoted(s) + " would be code 85, which is the rest; the notes end at C6 and Cb6");
            return std::nullopt;
        }
        if (code > LAST_NOTE_CODE) {
            error(t, quoted(s) + " is above the notes, which end at C6 and Cb6");
            return std::nullopt;
        }
        return code;
    }

    // Writes one note or rest as two bytes, the code and then the duration. Nothing is emitted
    // until the whole line has passed, so a faulty line adds no half pair.
    void do_note(const std::vector<Token>& tk) {
        std::optional<long> code;
        if (lower(tk[0].text) == "rest")
            code = REST_CODE;
        else
            code = note_code(tk[0]);
        if (!code) return;
        if (tk.size() < 2) return error(tk[0], quoted(tk[0].text) + " needs a duration");
        auto d = duration(tk[1]);
        if (!d) return;
        long dur = *d;
        if (tk.size() >= 3) {
            if (tk[2].text != "NO_GAP")
                return error(tk[2],
                             "expected NO_GAP or the end of the line, not " + quoted(tk[2].text));
            dur |= NO_GAP;
        }
        if (tk.size() > 3) return error(tk[3], "unexpected " + quoted(tk[3].text));
        pair(*code, dur, tk[0].column, tk[1].column);
    }

    void do_command(const std::vector<Token>& tk, const std::string& word) {
        int cmd = -1;
        // The place in COMMAND_NAMES is itself the command byte written below, so the order of
        // that table matters.
        for (int k = 0; k < VOICE_COMMANDS; ++k)
            if (word == COMMAND_NAMES[k]) cmd = k;
        if (cmd < 0)
            return error(tk[0], "expected a command (null, goto, play, transpose, volume, display, "
                                "count), raw or end, not " +
                                    quoted(tk[0].text));
        std::string name = COMMAND_NAMES[cmd];
        // null alone may leave out its operand and gets 0; "null 7" goes through the general path
        // and keeps the 7.
        if (cmd == NULL_COMMAND && tk.size() == 1)
            return pair(NULL_COMMAND, 0, tk[0].column, tk[0].column);
        if (tk.size() < 2) return error(tk[0], name + " needs its operand");
        if (tk.size() > 2) return error(tk[2], "unexpected " + quoted(tk[2].text));
        const Token& op = tk[1];
        long value = 0;
        if (cmd == GO_TO && is_identifier(op.text)) {
            // The command byte will land at bytes.size() and its operand one behind it, so the
            // index is right only because nothing is emitted before the pair call below. value
            // stays 0 as a placeholder.
            fixups_.push_back({out_.bytes.size() + 1, std::string(op.text), line_no_, op.column});
        } else if (cmd == TRANSPOSE) {
            // The sign is taken off by hand because from_chars accepts no plus. "-5" becomes 5
            // with TRANSPOSE_DOWN set; in "--5" the second minus remains and parse_int refuses it.
            std::string_view s = op.text;
            bool down = false;
            if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
                down = s[0] == '-';
                s.remove_prefix(1);
            }
            auto v = parse_int(s);
            if (!v || *v > 127)
                return error(op, "expected a step from -127 to +127, not " + quoted(op.text));
            value = *v | (down ? TRANSPOSE_DOWN : 0);
        } else {
            const char* what = cmd == GO_TO         ? "a pair number or a label"
                               : cmd == PLAY_PHRASE ? "a phrase number"
                                                    : "an operand";
            auto v = number(op, 0, 255, what);
            if (!v) return;
            value = *v;
            if (cmd == GO_TO) numeric_gotos_.push_back({value, line_no_, op.column});
            if (cmd == PLAY_PHRASE)
                plays_.push_back({static_cast<int>(value), line_no_, op.column});
        }
        pair(cmd, value, tk[0].column, op.column);
    }

    void final_checks() {
        // With errors present some records or plays may not have been taken in, and warnings drawn
        // from them could mislead.
        if (!out_.errors.empty()) return;
        for (const auto& u : plays_)
            if (!phrases_made_.count(u.phrase))
                warning(u.line, u.column,
                        "phrase " + std::to_string(u.phrase) +
                            " is not in this file; the player skips it");
        // A text without any record, such as one of comments alone, gets no warnings about voices;
        // a misc record is enough to turn them on.
        if (any_record_)
            for (int v = 0; v < 4; ++v)
                if (!voices_made_.count(v))
                    warning(line_no_, 1, "there is no voice " + std::to_string(v) + " record");
    }
};

} // namespace

// A fresh Assembler for each call, so no labels, counts or messages carry over from one text to
// the next.
Assembly assemble(std::string_view text) {
    return Assembler().run(text);
}

} // namespace musictext
