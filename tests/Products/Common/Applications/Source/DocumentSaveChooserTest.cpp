/*
 * Checks how a typed document name becomes a file to save to, and what the user is asked or told
 * on the way. The first test calls FileForTypedName alone and looks at the file or the refusal
 * text it gives. The second runs ChooseFileToSave with scripted dialogs: the test queues typed
 * names and button answers, the call uses them, and the test then reads back what was shown.
 * Queued names and recorded messages carry over between calls, so the steps clear or refill them.
 */
#include "DocumentSaveChooser.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace Orvane::Common
{
namespace
{
/** Scripted dialogs whose save choosers answer with typed names and record what they were shown. */
class TypingDialogs : public Testing::ScriptedDialogs
{
public:
    // Puts the typed name, unchanged, beside the suggested file, as for a user who types without
    // leaving the folder. Folder and name stay separate, so "sub/Demo Bank" arrives exactly as
    // typed. With no name queued it returns false and leaves chosen alone, but what was shown is
    // recorded even then.
    bool ChooseFileNameToSave(const juce::String& title, const juce::File& suggestedFile, const juce::String& patterns,
                              UserDialogs::TypedFileName& chosen) override
    {
        shownTitle = title;
        suggested = suggestedFile;
        shownPatterns = patterns;
        if(typed.empty())
            return false;
        chosen = {suggestedFile.getParentDirectory(), typed.front()};
        typed.pop_front();
        return true;
    }

    std::deque<juce::String> typed; // one typed name per chooser; none left: cancelled
    juce::String shownTitle;
    juce::File suggested;
    juce::String shownPatterns;
};
} // namespace

TEST(DocumentSaveChooser, TypedNamesGetTheExtensionAndNamesThatLeadElsewhereOrHoldNothingAreRefused)
{
    const juce::File folder("/documents");
    struct Case
    {
        const char* typed;
        const char* expected; // file name in folder; nullptr: refused
    };
    const Case cases[] = {
        {"Piano", "Piano.velkbank"},
        {"Piano.velkbank", "Piano.velkbank"},
        {"Piano.VelkBank", "Piano.velkbank"},
        {"Piano 1.5", "Piano 1.5.velkbank"},
        {"Piano.velkmultisample", "Piano.velkmultisample.velkbank"},
        {"Pad: <A>|B?", "Pad AB.velkbank"},
        {"sub/Piano", nullptr},
        {"../Piano", nullptr},
        {"/tmp/Piano", nullptr},
        {"Windows\\Piano", nullptr},
        {".velkbank", nullptr},
        {" .VELKBANK", nullptr},
        {"", nullptr},
        {"...", nullptr},
        {"**", nullptr},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        juce::String refusal;
        const auto file = DocumentSaveChooser::FileForTypedName(folder, c.typed, ".velkbank", refusal);
        if(c.expected == nullptr)
        {
            EXPECT_FALSE(file.has_value());
            // The refusal ends with the name exactly as typed, so " .VELKBANK" keeps its leading
            // space and its capitals.
            EXPECT_TRUE(refusal.endsWith("\n'" + juce::String(c.typed) + "'")) << refusal;
        }
        else
        {
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(*file, folder.getChildFile(c.expected));
            EXPECT_TRUE(refusal.isEmpty());
        }
    }
    juce::String refusal;
    DocumentSaveChooser::FileForTypedName(folder, "a/b", ".velkbank", refusal);
    EXPECT_TRUE(refusal.startsWith("A file name cannot contain a folder separator")) << refusal;
    // refusal still holds the separator message here, so this also shows that a new refusal
    // replaces the old text.
    DocumentSaveChooser::FileForTypedName(folder, ".velkbank", ".velkbank", refusal);
    EXPECT_TRUE(refusal.startsWith("Please type a file name in front of the extension")) << refusal;
}

TEST(DocumentSaveChooser, SuggestsTheNameWithItsExtensionAndAsksAboutTheFileReallyWritten)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryFolder folder;
    TypingDialogs dialogs;
    const juce::File existing = folder.GetFile("Demo Bank.velkbank");
    ASSERT_TRUE(existing.replaceWithText("a bank"));

    // The suggestion carries the extension; a new name is neither questioned nor written here.
    dialogs.typed = {"Other"};
    auto file = DocumentSaveChooser::ChooseFileToSave("Select File Name for Bank", folder.GetFolder(), "Demo: Bank",
                                                      ".velkbank");
    EXPECT_EQ(dialogs.shownTitle, "Select File Name for Bank");
    // The colon of "Demo: Bank" is dropped before the chooser is shown. The suggestion happens to
    // be a file that exists, but that raises no question: only the name finally chosen counts.
    EXPECT_EQ(dialogs.suggested, folder.GetFile("Demo Bank.velkbank"));
    EXPECT_EQ(dialogs.shownPatterns, "*.velkbank");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, folder.GetFile("Other.velkbank"));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(file->exists());

    // "Demo Bank" typed without its extension names the existing bank: the question names that file.
    struct Case
    {
        const char* name;
        int answer; // 0 Overwrite, 1 Cancel
        bool chosen;
    };
    for(const Case c : {Case{"cancelled", 1, false}, Case{"overwrite", 0, true}})
    {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        dialogs.typed = {"Demo Bank"};
        dialogs.answers = {c.answer};
        file = DocumentSaveChooser::ChooseFileToSave("Select File Name for Bank", folder.GetFolder(), "Demo Bank",
                                                     ".velkbank");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, "File already exists");
        EXPECT_EQ(dialogs.shown[0].message, "There's already a file called:\n'" + existing.getFullPathName() +
                                                "'\n\nAre you sure you want to overwrite it?");
        EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray({"Overwrite", "Cancel"}));
        EXPECT_EQ(file.has_value(), c.chosen);
        if(c.chosen)
        {
            EXPECT_EQ(*file, existing);
        }
    }
    // Answering Overwrite only yields the file; the old content has to survive until the caller
    // writes.
    EXPECT_EQ(existing.loadFileAsString(), "a bank");

    // A refused name is reported and gives no file; a cancelled chooser gives none without a word.
    dialogs.shown.clear();
    dialogs.typed = {"sub/Demo Bank"};
    EXPECT_FALSE(DocumentSaveChooser::ChooseFileToSave("Save", folder.GetFolder(), "Demo Bank", ".velkbank"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Invalid File Name");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    dialogs.shown.clear();
    // The call above took the only queued name, so this chooser counts as cancelled.
    EXPECT_FALSE(DocumentSaveChooser::ChooseFileToSave("Save", folder.GetFolder(), "Demo Bank", ".velkbank"));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(folder.GetFile("sub").exists());
}
} // namespace Orvane::Common
