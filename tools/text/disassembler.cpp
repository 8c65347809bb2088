// The music text disassembler: the records as the player's parser walks them, each
// written as text that the assembler turns back into the same bytes.
#include "builder/music_format.h"
#include "tools/text/music_text.h"
#include "tools/text/music_text_names.h"

namespace musictext {

namespace {

// A string already at the width still gets one space, so that the next word never runs into it:
// "C4" at width 5 gains three spaces, "[100]" gains one.
std::string pad(std::string s, std::size_t width) {
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    else
        s += ' ';
    return s;
}

// Short lines get their comment in column 33; a line of 32 or more characters gets it after one
// space.
std::string with_comment(const std::string& s, const std::string& comment) {
    return pad(s, 32) + "; " + comment + "\n";
}

// The prefix is repeated on every row, so each row stands alone as a statement or as a comment. An
// empty span gives an empty string.
std::string byte_lines(std::span<const std::uint8_t> b, const std::string& prefix) {
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 16) {
        out += prefix;
        for (std::size_t k = i; k < b.size() && k < i + 16; ++k)
            out += " " + std::to_string(b[k]);
        out += "\n";
    }
    return out;
}

// The byte carries a duration code and the NO_GAP bit, which are written apart: 0x83 becomes
// "1/32. NO_GAP". A code without a name is written as its number, so 20 stays "20".
std::string duration_text(int d) {
    const int code = duration_code(static_cast<std::uint8_t>(d));
    const char* name = duration_name(code);
    std::string s = name ? name : std::to_string(code);
    if (d & NO_GAP) s += " NO_GAP";
    return s;
}

std::string phrase_pair(int a, int b) {
    if (a == REST_CODE) return "    " + pad("rest", 5) + duration_text(b) + "\n";
    if (is_note_code(a)) return "    " + pad(note_name(a), 5) + duration_text(b) + "\n";
    // The raw form keeps both bytes as numbers, so a pair that is neither rest nor note still
    // assembles to the same bytes.
    return with_comment("    raw " + std::to_string(a) + " " + std::to_string(b),
                        a == FILLER_CODE ? "filler" : "junk");
}

std::string voice_pair(int n, int a, int b) {
    std::string lead = "    " + pad("[" + std::to_string(n) + "]", 5);
    switch (a) {
    // A null with a nonzero operand has to show it, or that byte would come back as 0.
    case NULL_COMMAND:
        return lead + (b == 0 ? std::string("null") : "null " + std::to_string(b)) + "\n";
    // The sign comes from the TRANSPOSE_DOWN bit and the amount from the others: 133 gives "-5".
    // 128 gives "-0" and 0 gives "+0", which keeps the two bytes distinct.
    case TRANSPOSE:
        return lead + "transpose " + ((b & TRANSPOSE_DOWN) ? "-" : "+") +
               std::to_string(b & ~TRANSPOSE_DOWN) + "\n";
    case GO_TO:
    case PLAY_PHRASE:
    case VOLUME:
    case DISPLAY_VOICE:
    case COUNT:
        return lead + COMMAND_NAMES[a] + " " + std::to_string(b) + "\n";
    default:
        return with_comment(lead + "raw " + std::to_string(a) + " " + std::to_string(b),
                            "no such command");
    }
}

// The text's end where the player stops reading, at byte at, with what it leaves unread.
void refuse(Disassembly& d, std::span<const std::uint8_t> b, std::size_t at,
            const std::string& why) {
    d.accepted = false;
    d.reason = why;
    d.stop = at;
    // The refusal and the unread bytes are written as comments, so the assembler passes over them.
    d.text +=
        "; the player refuses the file here, at byte " + std::to_string(at) + ": " + why + "\n";
    if (at < b.size()) d.text += byte_lines(b.subspan(at), "; unread:");
}

// A phrase or a voice record: its head, a line for each pair, and its end mark, or where
// the player stops inside it.
void pair_record(Disassembly& d, std::span<const std::uint8_t> b, std::int32_t len, const Record& r,
                 const std::string& type_text) {
    std::string& t = d.text;
    const std::size_t i = static_cast<std::size_t>(r.start);
    const bool phrase = r.kind == RecordKind::phrase;
    t += with_comment(std::string(phrase ? "phrase " : "voice ") + std::to_string(r.number) +
                          type_text,
                      "byte " + std::to_string(i));
    // The record walk has already judged the record; this second walk over its body only fetches
    // the pairs to print.
    PairWalk pairs(b.data(), len, r.body);
    // After the loop pair_no is one past the last pair, which is the number the end mark of a
    // voice carries: three pairs give "[4]  end".
    int pair_no = 1;
    for (std::uint8_t first, second; pairs.next(first, second); ++pair_no)
        t += phrase ? phrase_pair(first, second) : voice_pair(pair_no, first, second);
    // No end line is written for a refused record, so assembling the text reports the missing end.
    // A body of 2 0 1 prints one pair and leaves 1 as the lone byte.
    if (r.refusal != Refusal::none) {
        const auto lone = static_cast<std::size_t>(pairs.pos());
        if (lone < b.size()) t += "; a lone byte: " + std::to_string(b[lone]) + "\n";
        d.accepted = false;
        d.reason = refusal_text(r);
        d.stop = i;
        t += "; the player refuses the file here: " + d.reason + "\n";
        return;
    }
    t += phrase ? "end\n" : "    " + pad("[" + std::to_string(pair_no) + "]", 5) + "end\n";
}

// The information record: its five bytes, unless it is too short to hold them.
void misc_record(Disassembly& d, std::span<const std::uint8_t> b, const Record& r,
                 const std::string& type_text) {
    const std::size_t i = static_cast<std::size_t>(r.start);
    // Too short to hold its body: nothing of it is shown.
    if (r.refusal != Refusal::none && r.at == r.start) {
        refuse(d, b, i, refusal_text(r));
        return;
    }
    std::string line = "misc";
    for (int k = 0; k < MISC_BODY_BYTES; ++k)
        line += " " + std::to_string(b[i + 2 + static_cast<std::size_t>(k)]);
    d.text += with_comment(line + type_text, "byte " + std::to_string(i));
    if (r.refusal != Refusal::none) refuse(d, b, static_cast<std::size_t>(r.at), refusal_text(r));
}

} // namespace

Disassembly disassemble(std::span<const std::uint8_t> b) {
    Disassembly d;
    const std::size_t n = b.size();
    // The helpers append through d to this same string, so their lines fall in order between those
    // added here.
    std::string& t = d.text;
    t += "; " + std::to_string(n) + (n == 1 ? " byte\n" : " bytes\n");

    // The parser's own walk: the text stops where the player stops reading.
    const std::int32_t len = walk_length(n);
    RecordWalk walk(b.data(), len);
    for (Record r; walk.next(r);) {
        t += "\n";
        const std::size_t i = static_cast<std::size_t>(r.start);
        // Only an odd type needs writing out, since the kind and number already give the even one:
        // phrase 3 is type 6, and type 7 would be lost without this.
        const std::string type_text = (r.type & 1) ? " type " + std::to_string(r.type) : "";
        switch (r.kind) {
        case RecordKind::end_byte:
            t += with_comment("eof", "byte " + std::to_string(i));
            // Bytes behind the end byte do not affect the verdict, but they must be kept for the
            // round trip.
            if (i + 1 < n) t += byte_lines(b.subspan(i + 1), "bytes");
            break;
        case RecordKind::none:
            refuse(d, b, static_cast<std::size_t>(r.at), refusal_text(r));
            break;
        case RecordKind::phrase:
        case RecordKind::voice:
            pair_record(d, b, len, r, type_text);
            break;
        case RecordKind::misc:
            misc_record(d, b, r, type_text);
            break;
        }
    }
    if (d.accepted) d.stop = n;
    // The size is judged after the walk, so the text is still written in full. This reason
    // replaces one that the walk may have given.
    if (n > MAX_FILE_BYTES) {
        d.accepted = false;
        d.reason = TOO_LARGE_MESSAGE;
        t += "; the player refuses the file: " + d.reason + " (it loads at most " +
             std::to_string(MAX_FILE_BYTES) + " bytes)\n";
    }
    return d;
}

} // namespace musictext
