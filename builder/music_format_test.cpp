/*
 * Checks how looks_like_text_form tells program text from a music file, first on short made-up
 * strings and then on the example files on disk, whose extension gives the expected answer.
 */
#include "builder/music_format.h"

#include "testing/helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace core {

namespace {

// A program given text for a music file tells it from the file's first bytes.
TEST(TextForm, IsToldFromAMusicFile) {
    for (const char* text : {"; a comment", "  \r\n\tphrase 0", "EOF", "misc 0 0 0 0 0", "voice\t1",
                             "eof;", "bytes AA", "Phrase\v"})
        EXPECT_TRUE(looks_like_text_form(text, std::strlen(text))) << text;
    // A word needs a proper ending and nothing odd before it: "voice1" fails where "voice\t1"
    // passes, and a vertical tab may end a word but not come before one.
    for (const std::string bytes : {"", " \n ", "\xaa\x00", "phrasebook", "hello", "voice1", "\xff",
                                    "ph", "phrase\xe9", "\vphrase"})
        EXPECT_FALSE(looks_like_text_form(bytes.data(), bytes.size())) << bytes;
    for (const auto& entry : std::filesystem::directory_iterator(fakes::examples_dir())) {
        const std::string bytes = fakes::read_file(entry.path());
        const bool text = entry.path().extension() == ".mtx";
        if (text || entry.path().extension() == ".MUS") {
            EXPECT_EQ(looks_like_text_form(bytes.data(), bytes.size()), text) << entry.path();
        }
    }
}

} // namespace

} // namespace core
