// The clean-up of the "temp_" folders that an interrupted export or transfer leaves behind.
#include "TemporaryBankFolders.h"
#include "ApplicationFixture.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace Orvane::Common
{
namespace
{
// A folder (or file) under parent whose time of change lies ageSeconds back, with a file inside a folder.
juce::File Make(const juce::File& parent, const juce::String& name, int ageSeconds, bool folder = true)
{
    const juce::File made = parent.getChildFile(name);
    if(folder)
    {
        EXPECT_TRUE(made.createDirectory());
        EXPECT_TRUE(made.getChildFile("part.bin").replaceWithText("partial"));
    }
    else
        EXPECT_TRUE(made.replaceWithText("a file"));
    // The times are set last because creating part.bin renews the folder's own modification time
    // and would undo an earlier stamp. Both entries, access and modification, get the same value;
    // part.bin keeps its fresh time, so only the folder itself looks old.
    const timespec times[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, made.getFullPathName().toRawUTF8(), times, 0), 0);
    return made;
}

// GoogleTest wants one fixture class per suite, so the test that starts the application has a
// suite of its own beside the plain TEST.
class TemporaryBankFoldersStartTest : public Testing::ApplicationTest
{
};
} // namespace

TEST(TemporaryBankFolders, OnlyStaleFoldersOfTheBankThreadOwnedByTheUserAreRemoved)
{
    Testing::TemporaryFolder folder;
    const juce::File parent = folder.GetFolder();
    const juce::File stale = Make(parent, "temp_1a2b3c4d", 7200);
    const juce::File staleShort = Make(parent, "temp_f", 7200);
    const juce::File fresh = Make(parent, "temp_0badcafe", 60);
    // Nine hex digits, one more than in temp_1a2b3c4d, which is removed.
    const juce::File tooLong = Make(parent, "temp_123456789", 7200);
    const juce::File notHex = Make(parent, "temp_xyz", 7200);
    const juce::File otherName = Make(parent, "keep_1234", 7200);
    const juce::File aFile = Make(parent, "temp_abcd", 7200, false);
    const juce::File target = Make(parent, "elsewhere", 7200);
    // The link's name fits the pattern and it leads to a folder; neither the link nor what lies
    // behind it may go.
    const juce::File link = parent.getChildFile("temp_ccdd");
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const juce::File otherUser = Make(parent, "temp_eeee", 7200);
    // A change of owner leaves the modification time alone, so temp_eeee stays 7200 s old and
    // differs from the stale folders by its owner only.
    const bool canChangeOwner = ::chown(otherUser.getFullPathName().toRawUTF8(), 65534, 65534) == 0; // root only

    // temp_1a2b3c4d and temp_f make 2; where chown failed, temp_eeee still belongs to the user and
    // makes 3.
    EXPECT_EQ(TemporaryBankFolders::RemoveStale(parent), canChangeOwner ? 2 : 3);
    EXPECT_FALSE(stale.exists());
    EXPECT_FALSE(staleShort.exists());
    for(const juce::File& kept : {fresh, tooLong, notHex, otherName, aFile, target})
        EXPECT_TRUE(kept.exists()) << kept.getFileName();
    EXPECT_TRUE(target.getChildFile("part.bin").existsAsFile());
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(otherUser.exists(), canChangeOwner);
    // A parent that does not exist counts as nothing removed.
    EXPECT_EQ(TemporaryBankFolders::RemoveStale(parent.getChildFile("absent")), 0);
}

TEST_F(TemporaryBankFoldersStartTest, TheProgramRemovesStaleBankFoldersWhenItStarts)
{
    const juce::File parent = home.GetFolder().getChildFile("bank temp");
    ASSERT_TRUE(parent.createDirectory());
    const juce::File stale = Make(parent, "temp_5eed", 7200);
    const juce::File fresh = Make(parent, "temp_f00d", 10);
    // The settings must be written before StartApplication, since the clean-up under test happens
    // during the start.
    ASSERT_NO_FATAL_FAILURE(
        WriteSettings({{"EnableAutomaticVersionCheck", "0"}, {"TempBankCreationFolder", parent.getFullPathName()}}));
    StartApplication();
    EXPECT_FALSE(stale.exists());
    EXPECT_TRUE(fresh.exists());
    EXPECT_EQ(TemporaryBankFolders::GetParent(application->context.get()), parent);
}
} // namespace Orvane::Common
