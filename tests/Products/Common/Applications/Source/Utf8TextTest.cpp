/*
 * Feeds byte strings to the UTF-8 check and to the conversion, which must agree: valid bytes
 * become a string, and invalid ones leave the target as it was.
 */
#include "Utf8Text.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
TEST(Utf8Text, OnlyWellFormedUtf8BecomesAString)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The NUL case passes its length, since a plain literal would end at the NUL. C0 AF would
    // decode to 2F, the slash, which has a one-byte form and so may not be written in two.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "Piano C4.wav", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9", true},
        {"a NUL inside", std::string("a\0b", 3), true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"lone lead byte then letters", "\xF0" + std::string(4000, 'A'), false},
        {"sequence cut at the end", "ab\xC3", false},
        {"four-byte sequence cut", "a/\xF0\x90\x80", false},
        {"lone continuation byte", "\x80", false},
        {"Latin-1 letter", "Caf\xE9", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"bytes FE and FF", "\xFE\xFF", false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8Text::IsValid(c.bytes), c.valid);
        juce::String text = "unchanged";
        EXPECT_EQ(Utf8Text::ToString(c.bytes, text), c.valid);
        // c_str() ends the expected text at the first NUL, so "a", NUL, "b" is valid but compares
        // as "a".
        if(c.valid)
            EXPECT_EQ(text.toStdString(), std::string(c.bytes.c_str()));
        else
            EXPECT_EQ(text, "unchanged");
    }
}
} // namespace Orvane::Common
