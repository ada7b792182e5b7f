/*
 * Checks the conversion between note names and MIDI keys 0 to 127 in both directions. A table of
 * texts goes through ValueFromText with plain numbers refused and then allowed, and through
 * ValueFromTextOrMidiNumber, which must agree with the second. A closing loop turns the 128 keys
 * into names and reads them back.
 */
#include "NoteTextConverter.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
TEST(NoteTextConverter, NoteNamesAndNumbersConvertToKeys)
{
    struct Case
    {
        const char* text;
        int withoutNumbers;
        int withNumbers;
    };
    // Octave -1 starts at key 0, so a name gives (octave + 1) * 12 plus its semitone: Db3 is 4 *
    // 12 + 1 = 49. A missing octave counts as 0. Names past the ends are held at 0 or 127, while a
    // plain number outside the range gives -1.
    const Case cases[] = {
        {"c4", 60, 60},
        {"C4", 60, 60},
        {"  C4 ", 60, 60},
        {"Db3", 49, 49},
        {"DB3", 49, 49},
        {"C#-1", 1, 1},
        {"B8", 119, 119},
        {"G9", 127, 127},
        {"G#9", 127, 127},
        {"C-2", 0, 0},
        {"C", 12, 12},
        {"C-", 12, 12},
        {"E#3", -1, -1},
        {"CB3", -1, -1},
        {"H3", -1, -1},
        {"C 4", -1, -1},
        {"X", -1, -1},
        {"60", -1, 60},
        {"127", -1, 127},
        {"128", -1, -1},
        {"-5", -1, -1},
        {"", -1, 0},
        {"C4x", -1, -1},
        {"A#-1", 10, 10},
        {"C99999999999", 127, 127},
        {"0000060", -1, 60},
        {"99999999999", -1, -1},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NoteTextConverter::ValueFromText(c.text, false), c.withoutNumbers);
        EXPECT_EQ(NoteTextConverter::ValueFromText(c.text, true), c.withNumbers);
        EXPECT_EQ(NoteTextConverter::ValueFromTextOrMidiNumber(c.text), c.withNumbers);
    }
}

TEST(NoteTextConverter, KeysConvertToSharpNamesWithMiddleCAsC4AndBackAgain)
{
    EXPECT_EQ(NoteTextConverter::ValueToText(60), "C4");
    EXPECT_EQ(NoteTextConverter::ValueToText(61), "C#4");
    EXPECT_EQ(NoteTextConverter::ValueToText(59), "B3");
    EXPECT_EQ(NoteTextConverter::ValueToText(0), "C-1");
    EXPECT_EQ(NoteTextConverter::ValueToText(127), "G9");
    EXPECT_EQ(NoteTextConverter::ValueToText(128), "");
    EXPECT_EQ(NoteTextConverter::ValueToText(-1), "");
    for(int key = 0; key < 128; ++key)
        EXPECT_EQ(NoteTextConverter::ValueFromText(NoteTextConverter::ValueToText(key), false), key) << key;
}
} // namespace Orvane::Common
