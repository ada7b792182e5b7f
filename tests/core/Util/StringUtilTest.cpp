/*
 * Checks the text given for byte counts through a table of counts and expected strings. Both
 * values of the second argument must give the same text. The rows 999949 and 999950 pin the change
 * of unit: 999.95 KB would round to 1000.0, so it becomes 1.0 MB.
 */
#include "Util/StringUtil.h"
#include <climits>
#include <gtest/gtest.h>

using Orvane::StringUtil::HumanReadableByteCount;

TEST(StringUtil, HumanReadableByteCountUsesPowersOf1000WithOneDecimal)
{
    struct Case
    {
        long long bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {-7, "-7 B"},
        {999, "999 B"},
        {-999, "-999 B"},
        {1000, "1.0 KB"},
        {-1500, "-1.5 KB"},
        {999949, "999.9 KB"},
        {999950, "1.0 MB"},
        {1500000, "1.5 MB"},
        {999940000, "999.9 MB"},
        {999950000, "1.0 GB"},
        {1234567890123LL, "1.2 TB"},
        {1000000000000000LL, "1.0 PB"},
        {999950000000000000LL, "1.0 EB"},
        {LLONG_MAX, "9.2 EB"},
        {LLONG_MIN, "-9.2 EB"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(HumanReadableByteCount(c.bytes, true), c.text);
        EXPECT_EQ(HumanReadableByteCount(c.bytes, false), c.text);
    }
}
