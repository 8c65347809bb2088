// Values quoted in diagnostics: nothing that a terminal acts on gets through, and the
// message stays short whatever it quotes.
#include "platform/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::quote_for_message;

TEST(Quoted, ControlBytesAreEscapedAndTextKept) {
    struct {
        std::string value, shown;
    } cases[] = {
        {"sim", "\"sim\""},
        {"", "\"\""},
        {"a\nb", "\"a\\nb\""},
        {"\x1b[2J\x1b]0;title\x07", "\"\\e[2J\\e]0;title\\x07\""},
        {"tab\there\r", "\"tab\\there\\r\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"del\x7f", "\"del\\x7F\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"caf\xc3\xa9 \xe2\x95\x94", "\"caf\xc3\xa9 \xe2\x95\x94\""}, // UTF-8 text as it is
        {"c1 \xc2\x9b"
         "1m",
         "\"c1 \\xC2\\x9B1m\""}, // U+009B, the CSI
        {"raw \x9b"
         "1m",
         "\"raw \\x9B1m\""},                                             // an 8-bit CSI
        {"cut \xe2\x95", "\"cut \\xE2\\x95\""},                          // a broken sequence
        {"over \xc0\xaf", "\"over \\xC0\\xAF\""},                        // an overlong form
        {"SUM\xe2\x80\xae.evil.MUS", "\"SUM\\xE2\\x80\\xAE.evil.MUS\""}, // U+202E, an override
        {"\xe2\x81\xa6x\xe2\x81\xa9\xd8\x9c\xe2\x80\x8f",                // isolates, marks
         "\"\\xE2\\x81\\xA6x\\xE2\\x81\\xA9\\xD8\\x9C\\xE2\\x80\\x8F\""},
        {"\xe2\x80\x8d\xe2\x80\xaf", "\"\xe2\x80\x8d\xe2\x80\xaf\""}, // no bidi mark: kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_for_message(c.value), c.shown);
}

TEST(Quoted, LongValuesAreCut) {
    std::string huge(100000, 'x');
    std::string q = quote_for_message(huge);
    EXPECT_EQ(q, "\"" + std::string(platform::QUOTE_MAX, 'x') + "\"...");
    // Escapes make it longer, but never beyond four bytes a byte shown.
    std::string ctl(100000, '\x01');
    EXPECT_LE(quote_for_message(ctl).size(), 4 * platform::QUOTE_MAX + 5);
    EXPECT_EQ(quote_for_message(std::string(platform::QUOTE_MAX, 'y')).back(), '"'); // exactly fits
}

} // namespace
