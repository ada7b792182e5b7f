/*
 * Checks the StorageTypes tables against literal expectations, with no client or instrument
 * involved. Each test builds its own StorageTypes and looks entries up by an integer kind: type
 * details through typeInfo, category lists through GetCategories, which gives nullptr for a kind
 * without categories. Two small helpers turn the C strings and map keys into string vectors that
 * compare by value. Adding or renaming a kind or a category means changing the expected lists here
 * too.
 */
#include "Products/Common/MainLib/StorageTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace Orvane::CommonProduct
{
namespace
{
namespace db = VelkProtocolMessage::SoundDatabase;

// Copies the texts, so a failed comparison prints readable names and equal texts at different
// addresses still match.
std::vector<std::string> Names(const std::vector<const char*>& texts)
{
    return std::vector<std::string>(texts.begin(), texts.end());
}

// The keys come out sorted by the map, not in the order the table was written, and the expected
// lists below follow that order.
std::vector<std::string> Keys(const std::map<std::string, std::vector<const char*>>& map)
{
    std::vector<std::string> keys;
    for(const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

TEST(StorageTypes, TypeInformationOfEveryKind)
{
    struct Row
    {
        int key;
        const char* display;
        const char* shortName;
        const char* type;
        int first, second, third;
        int dataType;
        const char* additional;
    };
    const char* derived = "derived class must set additional type";
    // Each row starts with the key to look up; a nullptr in the last column means that the kind
    // must have no additional type. The display and type names are separate texts and may differ,
    // as in "Step Seq Lane" and "StepSeqLane".
    const Row rows[] = {
        {0, "Set List", "Set List", "Set List", 1, 1, 0, 16, nullptr},
        {1, "Set List Slot", "Slot", "Set List Slot", 1, 1, 0, 0, nullptr},
        {2, "Performance", "Perform", "Performance", 1, 1, 0, 5, nullptr},
        {3, "Program", "Program", "Program", 1, 0, 1, 4, nullptr},
        {4, "Effect", "Effect", "Effect", 0, 0, 1, 12, nullptr},
        {5, "Scale", "Scale", "Scale", 0, 2, 0, 8, nullptr},
        {6, "Multisample", "MSample", "MSample", 0, 2, 0, 2, nullptr},
        {7, "Master Lane", "Master", "Master Lane", 0, 0, 1, 13, nullptr},
        {8, "Timing Lane", "Timing", "Timing Lane", 1, 0, 1, 14, nullptr},
        {9, "Pitch Lane", "Pitch", "Pitch Lane", 1, 0, 1, 15, derived},
        {10, "Shape Lane", "Shape", "Shape Lane", 1, 0, 1, 15, "Shape Lane"},
        {11, "Step Seq Lane", "StepSeq", "StepSeqLane", 1, 0, 1, 15, derived},
    };
    const StorageTypes types;
    // Fails when a kind is added without a row here, which the loop over the rows alone would not
    // notice.
    ASSERT_EQ(types.typeInfo.size(), 12u);
    for(const Row& row : rows)
    {
        SCOPED_TRACE(row.key);
        const StorageTypes::TypeInfo& info = types.typeInfo.at(row.key);
        EXPECT_STREQ(info.displayName, row.display);
        EXPECT_STREQ(info.shortName, row.shortName);
        EXPECT_STREQ(info.typeName, row.type);
        EXPECT_EQ(info.firstSetting, row.first);
        EXPECT_EQ(info.secondSetting, row.second);
        EXPECT_EQ(info.thirdSetting, row.third);
        // The cast lets the enum be compared with the plain numbers in the rows.
        EXPECT_EQ(static_cast<int>(info.dataType), row.dataType);
        if(row.additional == nullptr)
            EXPECT_EQ(info.additionalType, nullptr);
        else
            EXPECT_STREQ(info.additionalType, row.additional);
    }
    EXPECT_EQ(types.typeInfo.at(6).dataType, db::DATA_TYPE_MULTISAMPLE);
}

TEST(StorageTypes, MultisampleCategoriesAndTheirSubCategories)
{
    const StorageTypes types;
    const StorageTypes::TypeCategories* multisample = types.GetCategories(6);
    ASSERT_NE(multisample, nullptr);
    const std::vector<std::string> names = Names(multisample->categories);
    ASSERT_EQ(names.size(), 39u);
    EXPECT_EQ(names.front(), "Bass");
    EXPECT_EQ(names[14], "User");
    EXPECT_EQ(names.back(), "Waveform");

    EXPECT_EQ(Keys(multisample->subCategories),
              (std::vector<std::string>{"Bass", "Brass", "Keys", "Lead", "Perc", "Pluck", "SFX/Hits", "Seq/Attack",
                                        "Strings"}));
    // Sub-categories keep their own order within a category, "Kick" before "Drum", although the
    // flat list has them sorted.
    EXPECT_EQ(Names(multisample->subCategories.at("Perc")),
              (std::vector<std::string>{"Kick", "Snare", "Drum", "Cymbal", "Percussion"}));
    EXPECT_EQ(Names(multisample->subCategories.at("Bass")), (std::vector<std::string>{"Ac Bass", "E Bass", "Bass FX"}));
}

// In every long list the names after the first 15 are exactly the sub-category names, in alphabetical order, and
// every sub-category hangs under a main category.
TEST(StorageTypes, LongListsEndWithTheirSubCategoriesSorted)
{
    const StorageTypes types;
    for(int key : {2, 3, 6})
    {
        SCOPED_TRACE(key);
        const StorageTypes::TypeCategories* list = types.GetCategories(key);
        ASSERT_NE(list, nullptr);
        const std::vector<std::string> names = Names(list->categories);
        // Guards the split at position 15 below against a shorter list.
        ASSERT_GT(names.size(), 15u);
        const std::vector<std::string> main(names.begin(), names.begin() + 15);
        const std::vector<std::string> rest(names.begin() + 15, names.end());
        EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));

        std::set<std::string> subNames;
        for(const auto& [category, subs] : list->subCategories)
        {
            // A sub-category list hung under a misspelt or missing main category is reported here
            // by its name.
            EXPECT_NE(std::find(main.begin(), main.end(), category), main.end()) << category;
            for(const char* sub : subs)
                subNames.insert(sub);
        }
        // Equality works in both directions: a sub-category missing from the flat list fails, and
        // so does a flat name that belongs to no category.
        EXPECT_EQ(std::vector<std::string>(subNames.begin(), subNames.end()), rest);
    }
}

TEST(StorageTypes, CategoriesOfTheOtherKinds)
{
    const StorageTypes types;
    // These kinds have main categories only, so their sub-category map must exist but be empty.
    const std::vector<std::pair<int, std::vector<std::string>>> shortLists = {
        {0, {"Factory", "User"}},
        {4, {"Factory", "User"}},
        {5, {"Western", "Eastern", "Modern", "User"}},
        {7, {"Tempo", "Time", "User"}},
        {8, {"Tempo", "Time", "User"}},
        {9, {"Simple", "Melodic", "Octaves", "Detune", "User"}},
        {10, {"Simple", "Complex", "User"}},
        {11, {"Simple", "Complex", "User"}},
    };
    for(const auto& [key, names] : shortLists)
    {
        SCOPED_TRACE(key);
        const StorageTypes::TypeCategories* list = types.GetCategories(key);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(Names(list->categories), names);
        EXPECT_TRUE(list->subCategories.empty());
    }

    for(int key : {2, 3})
    {
        SCOPED_TRACE(key);
        const StorageTypes::TypeCategories* list = types.GetCategories(key);
        ASSERT_NE(list, nullptr);
        // Fatal because front() and back() on an empty list would be undefined.
        ASSERT_EQ(list->categories.size(), 23u);
        EXPECT_STREQ(list->categories.front(), "Bass");
        EXPECT_STREQ(list->categories.back(), "Soundscape");
        EXPECT_EQ(Keys(list->subCategories),
                  (std::vector<std::string>{"Pad", "Percussion", "Seq", "Strings", "Synth"}));
        EXPECT_EQ(Names(list->subCategories.at("Seq")),
                  (std::vector<std::string>{"Arpeggio", "Just 4 Fun", "Rhythm Hard", "Rhythm Soft"}));
    }

    // A kind can be valid and still have no categories: 1 is in typeInfo, yet gives nullptr just
    // like the unknown 12 and -1.
    for(int key : {1, 12, -1})
        EXPECT_EQ(types.GetCategories(key), nullptr) << key;
}
} // namespace
} // namespace Orvane::CommonProduct
