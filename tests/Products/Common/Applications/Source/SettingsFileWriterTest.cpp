#include "SettingsFileWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace Orvane::Common
{
namespace
{
ino_t InodeOf(const juce::File& file)
{
    struct stat status
    {
    };
    return stat(file.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_ino : 0;
}

int CountFilesIn(const juce::File& folder)
{
    // Hidden files count too: the temporary file's name begins with a dot.
    return folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*");
}
} // namespace

TEST(SettingsFileWriter, ReplacesTheFileThroughANewFileAndLeavesNoTemporaryFile)
{
    Testing::TemporaryHome home;
    const auto target = home.GetFolder().getChildFile("Settings.preferences");
    ASSERT_TRUE(target.replaceWithText("old content"));
    const auto oldInode = InodeOf(target);
    const int filesBefore = CountFilesIn(home.GetFolder());

    const std::string content = "new content";
    ASSERT_TRUE(SettingsFileWriter::ReplaceFileContent(target, content.data(), content.size()));

    EXPECT_EQ(target.loadFileAsString(), "new content");
    // A rename puts a new file in place; writing into the old one would keep its inode.
    EXPECT_NE(InodeOf(target), oldInode);
    EXPECT_EQ(CountFilesIn(home.GetFolder()), filesBefore);
}

TEST(SettingsFileWriter, AFailedReplaceLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    Testing::TemporaryHome home;
    // A folder in the place of the file: the temporary file is written, but cannot be renamed over it.
    const auto target = home.GetFolder().getChildFile("Settings.preferences");
    ASSERT_TRUE(target.createDirectory());
    ASSERT_TRUE(target.getChildFile("inside").replaceWithText("kept"));
    const int filesBefore = CountFilesIn(home.GetFolder());

    const std::string content = "new content";
    EXPECT_FALSE(SettingsFileWriter::ReplaceFileContent(target, content.data(), content.size()));
    EXPECT_TRUE(target.isDirectory());
    EXPECT_EQ(target.getChildFile("inside").loadFileAsString(), "kept");
    EXPECT_EQ(CountFilesIn(home.GetFolder()), filesBefore);

    // No folder to write the temporary file in.
    EXPECT_FALSE(SettingsFileWriter::ReplaceFileContent(home.GetFolder().getChildFile("missing/Settings.preferences"),
                                                        content.data(), content.size()));
}

TEST(SettingsFileWriter, DocumentKeepsXmlValuesAsElementsAndTextAsAttributes)
{
    juce::PropertySet settings;
    settings.setValue("MainWindowScale", 70);
    settings.setValue("audioSetup", "<DEVICESETUP deviceType=\"ALSA\"/>");
    settings.setValue("DefaultAuthorName", "A <name> & more");

    const auto document = SettingsFileWriter::CreateDocument(settings);
    ASSERT_TRUE(document->hasTagName("PROPERTIES"));
    ASSERT_EQ(document->getNumChildElements(), 3);
    EXPECT_EQ(document->getChildElement(0)->getStringAttribute("name"), "MainWindowScale");
    EXPECT_EQ(document->getChildElement(0)->getStringAttribute("val"), "70");
    ASSERT_NE(document->getChildElement(1)->getChildByName("DEVICESETUP"), nullptr);
    EXPECT_EQ(document->getChildElement(1)->getChildByName("DEVICESETUP")->getStringAttribute("deviceType"), "ALSA");
    EXPECT_EQ(document->getChildElement(2)->getStringAttribute("val"), "A <name> & more");
}
} // namespace Orvane::Common
