/*
 * Checks that push_back_unique reports whether it appended, leaves the vector and its order alone
 * for a value already present, and that the shared empty constants are empty.
 */
#include "Util/STLHelper.h"
#include <gtest/gtest.h>

using Orvane::STLHelper;

TEST(STLHelper, PushBackUniqueAppendsOnlyValuesNotYetPresent)
{
    std::vector<std::string> names;
    EXPECT_TRUE(STLHelper::push_back_unique(names, std::string("a")));
    EXPECT_TRUE(STLHelper::push_back_unique(names, std::string("b")));
    EXPECT_FALSE(STLHelper::push_back_unique(names, std::string("a")));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(STLHelper::sEmptyString.empty());
    EXPECT_TRUE(STLHelper::sEmptyStringVector.empty());
}
