/*
 * Runs a table of settings files, given as raw bytes, through the check that decides whether a
 * file may go to the framework's XML reader. Each case writes its bytes into a fresh folder, asks
 * for the verdict, then asks for the file to be set aside. A file that passes must stay in place;
 * one that fails must move to a new name with its bytes unchanged. Several dangers appear twice,
 * once as plain markup and once escaped inside an attribute value, and both forms must be refused.
 */
#include "SettingsFileCheck.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
TEST(SettingsFileCheck, FilesTheFrameworkCannotReadSafelyAreSetAsideWithTheirBytes)
{
    const std::string saved =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"DefaultAuthorName\" "
        "val=\"Zo&#235;\"/>\n  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\"/>\n"
        "  </VALUE>\n</PROPERTIES>\n";
    std::string nested = "<PROPERTIES>", escaped = "<PROPERTIES><VALUE name=\"BankListBox\" val=\"";
    // Opens 100 levels and closes none of them. The escaped string switches between named and
    // numeric references, so its depth shows only once both kinds are decoded.
    for(int level = 0; level < 100; ++level)
    {
        nested += "<a>";
        escaped += level % 2 == 0 ? "&lt;a&gt;" : "&#x3C;a&#62;";
    }
    escaped += "\"/></PROPERTIES>";
    struct Case
    {
        const char* name;
        std::string bytes;
        // The expected verdict, which also decides whether the file must still be in place
        // afterwards.
        bool safe;
    };
    const Case cases[] = {
        {"as the program saves it", saved, true},
        {"cut inside a character", saved + "\xC3", false},
        {"a Latin-1 name", "<PROPERTIES><VALUE name=\"DefaultAuthorName\" val=\"Zo\xEB\"/></PROPERTIES>", false},
        {"a hundred levels deep", nested, false},
        {"a hundred levels inside a value", escaped, false},
        {"larger than a megabyte", "<PROPERTIES>" + std::string(1 << 20, ' ') + "</PROPERTIES>", false},
        // A processing instruction inside an element makes the framework's parser loop for ever (found by fuzzing).
        {"processing instruction inside an element", "<PROPERTIES>\r\n<?x <VALUE?>\r\n>text</PROPERTIES>", false},
        {"processing instruction inside a value",
         "<PROPERTIES><VALUE name=\"a\" val=\"&#60;a&#62;&#60;?x?&#62;b&#60;/a&#62;\"/>"
         "</PROPERTIES>",
         false},
        // A document type makes it read the files its entities name.
        {"document type", "<!DOCTYPE P [<!ENTITY e SYSTEM \"/dev/zero\">]><PROPERTIES>&e;</PROPERTIES>", false},
        {"document type inside a value",
         "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;!DOCTYPE x [&lt;!ENTITY e SYSTEM '/dev/zero'&gt;]&gt;"
         "&lt;x&gt;&amp;e;&lt;/x&gt;\"/></PROPERTIES>",
         false},
        {"a comment", "<?xml version=\"1.0\"?>\n<!-- mine --><PROPERTIES><VALUE name=\"a\" val=\"x\"/></PROPERTIES>",
         true},
        // Text beside an element with children is written out through a null pointer (found by fuzzing).
        {"text beside elements", "<PROPERTIES><VALUE name=\"a\"><A>t<B><C/></B></A></VALUE></PROPERTIES>", false},
        {"character data", "<PROPERTIES><VALUE name=\"a\"><A><![CDATA[t]]><B><C/></B></A></VALUE></PROPERTIES>", false},
        // A malformed attribute turns the markup after it into text beside the elements (found by fuzzing).
        {"text from a malformed attribute",
         "<PROPERTIES><VALUE name=\"BankListBox\"><TABLELAYOUT><COLUMN id=\"1\"/>\n"
         "<VALUE name=\"MainWindowScale\" v=a\"l130\"/>\n<VALUE name=\"a\"><COLUMN/></VALUE>\n</TABLELAYOUT></VALUE>"
         "</PROPERTIES>",
         false},
        {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><PROPERTIES/>", true},
        {"only white space", " \n", true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a file set aside earlier cannot change the name
        // chosen here.
        Testing::TemporaryFolder folder;
        const juce::File file = folder.GetFile("Quarvel.preferences");
        // Written as bytes rather than text, so that broken UTF-8 and the line ends reach the disk
        // as they stand.
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(SettingsFileCheck::IsSafeToRead(file), c.safe);
        // Called for files that pass too, since then it must leave them alone.
        const juce::File aside = SettingsFileCheck::SetAsideIfUnsafe(file);
        EXPECT_EQ(file.existsAsFile(), c.safe);
        if(c.safe)
            continue;
        EXPECT_EQ(aside, folder.GetFile("Quarvel.preferences.unreadable"));
        juce::MemoryBlock kept;
        ASSERT_TRUE(aside.loadFileAsData(kept));
        // Built with an explicit size, because the loaded block has no closing NUL.
        EXPECT_EQ(std::string(static_cast<const char*>(kept.getData()), kept.getSize()), c.bytes);

        // A second one keeps the first.
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(SettingsFileCheck::SetAsideIfUnsafe(file), folder.GetFile("Quarvel.preferences.unreadable-2"));
        EXPECT_TRUE(aside.existsAsFile());
    }

    Testing::TemporaryFolder folder;
    // A file that does not exist passes the check, as there is nothing to read; setting it aside
    // moves nothing and gives an empty File.
    EXPECT_TRUE(SettingsFileCheck::IsSafeToRead(folder.GetFile("absent")));
    EXPECT_EQ(SettingsFileCheck::SetAsideIfUnsafe(folder.GetFile("absent")), juce::File());
}
} // namespace Orvane::Common
