/*
 * Calls vphrase on small parsed files and checks the entries it appends at note_p and the lines it
 * prints. The cases cover pitches and their wrapping to a byte, rests, codes that store nothing,
 * empty and undefined phrases, and the full note buffer. Each test loads its records first,
 * because vphrase reads the phrase positions and the data that the last parse left behind.
 */
#include "builder/phrase.h"

#include "builder/test_support.h"

namespace core {

using namespace qvtest;

namespace {

class PhraseTest : public BuilderTest {
  protected:
    // Parses a file of the given phrase records (and no voices), then empties the note
    // buffer for the test's own vphrase calls.
    void load(const Bytes& records) {
        ASSERT_EQ(parse(cat({records, {0xFF}})), 0);
        output();
        note_p = 0;
    }
    Bytes stored() const { return Bytes(notes, notes + note_p); }
};

TEST_F(PhraseTest, WorkedExampleAtTranspositionsZeroAndMinusFive) {
    load(phrase_record(0, {28, 3, 32, 131}));
    vphrase(1, 0, 0);
    EXPECT_EQ(stored(), (Bytes{0, 3, 2, 131}));
    EXPECT_EQ(output(), "vphrase(0, 0):\n4 notes in phrase 0.\n");

    note_p = 0;
    vphrase(1, -5, 0);
    // Code 28 is pitch 0, and 0 - 5 wraps to 251; code 32 is 2 and becomes 253. Duration bytes are
    // copied as they are. The count printed is of body bytes, so two pairs give 4.
    EXPECT_EQ(stored(), (Bytes{251, 3, 253, 131}));
    EXPECT_EQ(output(), "vphrase(-5, 0):\n4 notes in phrase 0.\n");
}

struct PitchCase {
    std::uint8_t code;
    std::int16_t transposition;
    std::uint8_t pitch;
};

TEST_F(PhraseTest, PitchOfEachCode) {
    const PitchCase cases[] = {
        {0, 0, 244},    {1, 0, 245},     {2, 0, 243},  {3, 0, 244}, // -12, -11, -13, -12
        {4, 0, 246},    {24, 0, 255},    {28, 0, 0},   {56, 0, 12}, // steps 1, 6, 7, 14
        {81, 0, 24},    {84, 0, 24},     {86, 0, 23},               // the top codes
        {85, 0, 128},   {85, 40, 128},                              // rests ignore transposition
        {28, 128, 128}, {28, -128, 128}, {28, 256, 0}, {28, 7, 7},  // only the low 8 bits
    };
    for (const auto& c : cases) {
        load(phrase_record(2, {c.code, 6}));
        vphrase(0, c.transposition, 2);
        EXPECT_EQ(stored(), (Bytes{c.pitch, 6}))
            << "code " << int(c.code) << " at " << c.transposition;
    }
}

TEST_F(PhraseTest, FillerAndJunkAreSkippedButCounted) {
    // Seven pairs count as 14 though only code 28 is stored. 127 is the filler and passes
    // silently, the other five are reported as junk, and 0xFF ends nothing here because it stands
    // in a duration's place.
    load(phrase_record(4, {127, 1, 100, 2, 28, 0xFF, 254, 3, 87, 0, 126, 9, 128, 9}));
    vphrase(1, 0, 4);
    EXPECT_EQ(stored(), (Bytes{0, 0xFF}));
    EXPECT_EQ(output(), "vphrase(0, 4):\nJunk Byte: 100\nJunk Byte: 254\nJunk Byte: 87\n"
                        "Junk Byte: 126\nJunk Byte: 128\n14 notes in phrase 4.\n");
    vphrase(0, 0, 4);
    EXPECT_EQ(output(), "");
}

TEST_F(PhraseTest, EmptyAndUndefinedPhrasesStoreNothing) {
    load(phrase_record(0, {}));
    // Phrase 0 has a body that ends at once, so its position isn't 0 and it counts as defined. 10
    // and 255 are turned away before they can index phrases.
    vphrase(1, 3, 0);
    vphrase(1, 3, 1);
    vphrase(1, 3, 10);
    vphrase(1, 3, 255);
    EXPECT_EQ(note_p, 0);
    EXPECT_EQ(output(), "vphrase(3, 0):\n0 notes in phrase 0.\n"
                        "vphrase(3, 1):\n. . . which is undefined.\n"
                        "vphrase(3, 10):\n. . . which is undefined.\n"
                        "vphrase(3, 255):\n. . . which is undefined.\n");
}

TEST_F(PhraseTest, TheEntryThatFillsTheBufferIsTheLast) {
    Bytes hundred;
    for (int i = 0; i < 100; ++i)
        hundred.insert(hundred.end(), {static_cast<std::uint8_t>(28 + i % 50), 5});
    load(cat({phrase_record(0, hundred), phrase_record(1, {28, 1, 85, 2, 32, 3})}));

    // 100 pairs are 200 bytes, so 24 calls fill 4800 of the 5000.
    for (int call = 0; call < 24; ++call)
        vphrase(0, 0, 0);
    EXPECT_EQ(note_p, 4800);
    EXPECT_EQ(output(), "");
    // The 25th call's last pair fills the buffer: stored, warned, no count line.
    vphrase(1, 0, 0);
    EXPECT_EQ(note_p, NOTES_SIZE);
    EXPECT_EQ(notes[NOTES_SIZE - 2], 22); // code 77: step 19 sharp
    EXPECT_EQ(notes[NOTES_SIZE - 1], 5);
    EXPECT_EQ(output(), "vphrase(0, 0):\nToo many notes...\n");
    // Full: later calls store nothing and leave note_p where it is.
    std::uint8_t before = notes[NOTES_SIZE - 1];
    // The heading is printed before the buffer is looked at, and the early return gives neither a
    // count nor a second warning.
    vphrase(1, 0, 1);
    vphrase(0, 0, 0);
    EXPECT_EQ(note_p, NOTES_SIZE);
    EXPECT_EQ(notes[NOTES_SIZE - 1], before);
    EXPECT_EQ(output(), "vphrase(0, 1):\n");
}

TEST_F(PhraseTest, AFullBufferDropsTheRestOfThePhrase) {
    load(phrase_record(1, {28, 1, 85, 2, 32, 3}));
    note_p = NOTES_SIZE - 2;
    vphrase(0, 0, 1);
    EXPECT_EQ(note_p, NOTES_SIZE);
    EXPECT_EQ(notes[NOTES_SIZE - 2], 0);
    EXPECT_EQ(notes[NOTES_SIZE - 1], 1);
    EXPECT_EQ(output(), "Too many notes...\n");
}

} // namespace

} // namespace core
