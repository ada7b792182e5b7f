// The bank tab inside the running application: bank files, the multisample list, the metadata panel, the
// commands and drops. Multisample files are written by the multisample model and audio fixtures of the tests.
#include "../../../../../core/Object/ObjectTestSupport.h"
#include "API/Client/ZmqContext.h"
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorOverviewComponent.h"
#include "BankEditorSearchableListBox.h"
#include "BankFixtures.h"
#include "CommandId.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "ProgressComponent.h"
#include "QuarvelApplication.h"
#include "TemporaryFolder.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestSupport.h"
#include "TransferBankThread.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <deque>

namespace Orvane::Common
{
namespace
{
/** Scripted dialogs that also answer file choosers from a queue and record their titles. */
class BankDialogs : public Testing::ScriptedDialogs
{
public:
    // Answers a chooser with the next queued entry. An empty queue gives an empty array, which
    // stands for a cancelled chooser. The request is recorded in both cases, so a test can check
    // what was asked even when nothing was chosen.
    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode, const juce::String& title,
                                        const juce::File& start, const juce::String& patterns) override
    {
        choosers.add(title + " | " + patterns);
        starts.add(start);
        if(files.empty())
            return {};
        // Copied before pop_front, which destroys the element in the queue.
        auto answer = files.front();
        files.pop_front();
        return answer;
    }

    // Lists the titles of message dialogs in the order shown. File choosers are not among them;
    // they are recorded in choosers.
    juce::StringArray Titles() const
    {
        juce::StringArray titles;
        for(const auto& request : shown)
            titles.add(request.title);
        return titles;
    }

    // Drops the unused answers as well as the records, so that what one case leaves over cannot
    // answer a dialog of the next.
    void Reset()
    {
        shown.clear();
        answers.clear();
        files.clear();
        choosers.clear();
        starts.clear();
    }

    // One entry per chooser, first in, first out; each entry is the complete list of files that
    // chooser returns.
    std::deque<juce::Array<juce::File>> files;
    juce::StringArray choosers;
    // Filled together with choosers, so the same index in both belongs to the same request.
    juce::Array<juce::File> starts;
};

using StorageTest::FileSizeLimit;

// The tests drive the bank editor of a started application through its own methods and commands.
// Files live in the temporary folder, and dialogs both answers and records what the user would
// see. The accessors below look the editor up at each call, because some tests stop and restart
// the application; a reference taken before a restart must not be used after it.
class BankEditorTest : public Testing::ApplicationTest
{
protected:
    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 50; }

    void SetUp() override { StartApplication(); }

    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }
    BankEditorComponent::MultiSampleListModel& Model() { return Editor().GetListModel(); }
    ApplicationContext& Context() { return *application->context; }

    // A multisample file with one zone whose audio lies beside it; its identity is fresh unless given.
    juce::File WriteMultiSample(const juce::String& relativePath, const juce::String& name, int numZones = 1,
                                juce::Uuid uuid = {})
    {
        const juce::File file = folder.GetFile(relativePath);
        // The multisample gets a history of its own, apart from the bank's. It is declared first,
        // so it outlives the multisample that refers to it.
        juce::UndoManager undo;
        MultiSample multisample(&undo);
        multisample.name = name;
        multisample.author = "Tester";
        // juce::Uuid's default constructor makes a random value, so the default argument gives a
        // new identity at each call rather than a null one.
        multisample.uuid = uuid;
        for(int zone = 0; zone < numZones; ++zone)
        {
            // "Bass" with two zones gives Bass0.wav and Bass1.wav. Two multisamples of the same
            // name in one folder would overwrite each other's audio.
            const juce::File audio = file.getParentDirectory().getChildFile(name + juce::String(zone) + ".wav");
            Testing::AudioFileSpec spec;
            EXPECT_TRUE(Testing::WriteAudioFile(audio, spec));
            KeyZone::Ptr keyZone = multisample.CreateKeyZone();
            // Each zone gets ten keys of its own, so zones do not overlap: zone 0 takes 0 to 9,
            // zone 1 takes 10 to 19.
            keyZone->bottomKey = zone * 10;
            keyZone->topKey = zone * 10 + 9;
            EXPECT_TRUE(keyZone->sample->ReadFromAudioFile(audio, true, false));
            multisample.AddKeyZone(keyZone);
        }
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(multisample.WriteToFile(&Context(), file.getFullPathName()));
        return file;
    }

    // Keeps the order of the list, so comparing the result with an expected array checks the
    // sorting as well as the contents.
    juce::StringArray Names()
    {
        juce::StringArray names;
        for(const auto* multisample : Editor().GetBankMultiSamples())
            names.add(multisample->name.get());
        return names;
    }

    // An in-memory multisample for list tests that need no file.
    MultiSample* MakeInMemory(const juce::String& name, int numZones = 0, int64_t ramSize = 0)
    {
        // Nothing here deletes the object; the callers hand it to the model's list. It shares the
        // bank's undo manager.
        auto* multisample = new MultiSample(&Editor().GetUndoManager());
        multisample->name = name;
        for(int zone = 0; zone < numZones; ++zone)
        {
            KeyZone::Ptr keyZone = multisample->CreateKeyZone();
            keyZone->bottomKey = zone;
            keyZone->topKey = zone;
            multisample->AddKeyZone(keyZone);
        }
        // Set last and by hand, so the RAM column can be tested with chosen sizes and without
        // audio.
        multisample->ramSizeBytes = ramSize;
        return multisample;
    }

    // Asks the editor anew at each call, so the answer reflects the state at that moment. The
    // flags of a new ApplicationCommandInfo are 0, so a command for which the editor sets nothing
    // would count as enabled.
    bool IsEnabled(int commandId)
    {
        juce::ApplicationCommandInfo info(commandId);
        Editor().getCommandInfo(commandId, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }

    // Calls the target directly, past the command manager and its check for disabled commands. The
    // result says whether the editor handled the command, not whether the action succeeded.
    bool Invoke(int commandId)
    {
        juce::ApplicationCommandTarget::InvocationInfo info(commandId);
        return Editor().perform(info);
    }

    // Gives the overview a memory-protect device object holding 1 (protected) or 0.
    void SetMemoryProtected(bool on)
    {
        // The value is set before the object is given to the overview, so the overview never meets
        // the value of the previous case.
        memoryProtect.SetValue(ParameterValue::Int32(on ? 1 : 0), Object::Internal);
        Editor().GetOverview().UpdateListenedObject(&memoryProtect, false);
    }

    Testing::TemporaryFolder folder;
    BankDialogs dialogs;
    // protectRange and objectContext are passed to the constructor of memoryProtect. Members are
    // built in the order of declaration and destroyed in reverse, so both must stay above it.
    ObjectTest::RangeDescriptor protectRange;
    Orvane::Context objectContext;
    ObjectTest::TestObject memoryProtect{objectContext, "Memory Protect", 1, &protectRange};
};

// The round trip is checked at three points: the editor's state after the save, the stored records
// read without the editor, and the bank reopened after its folders were moved.
TEST_F(BankEditorTest, ASavedBankReopensEntryForEntryAndStoresPathsRelativeToItsFolder)
{
    const auto piano = WriteMultiSample("Multisamples/Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("Multisamples/Bass.velkmultisample", "Bass", 2);
    const auto choir = WriteMultiSample("Multisamples/Choir.velkmultisample", "Choir");
    // Given as Piano, Bass, Choir, and expected sorted by name: adding puts each one at its sorted
    // place.
    Editor().AddMultiSamples({piano.getFullPathName(), bass.getFullPathName(), choir.getFullPathName()});
    ASSERT_EQ(Names(), juce::StringArray({"Bass", "Choir", "Piano"}));
    Editor().GetMetaData().name = "My Bank";
    Editor().GetMetaData().author = "Ann";
    Editor().GetMetaData().notes = "line one\nline two";
    EXPECT_TRUE(Editor().bankChanged);

    // This test makes no "Banks" folder itself; the save is expected to cope with that.
    const auto bankFile = folder.GetFile("Banks/My Bank.velkbank");
    ASSERT_TRUE(Editor().SaveBankFile(bankFile));
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_EQ(Editor().GetBankPath(), bankFile.getFullPathName());
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), folder.GetFile("Banks").getFullPathName());

    const auto stored = Testing::ReadBankFile(bankFile);
    ASSERT_TRUE(stored.ok);
    // The header describes two payloads in a fixed order: extended information with no items, then
    // the bank as one item of version 0.
    ASSERT_EQ(stored.info.payload_info_size(), 2);
    EXPECT_EQ(stored.info.payload_info(0).type(), "ExtendedFileInfo");
    EXPECT_EQ(stored.info.payload_info(0).num_items(), 0);
    EXPECT_EQ(stored.info.payload_info(1).type(), "MultiSampleBank");
    EXPECT_EQ(stored.info.payload_info(1).version(), 0);
    EXPECT_EQ(stored.info.payload_info(1).num_items(), 1);
    EXPECT_EQ(stored.extended.file_type(), "SingleItem");
    EXPECT_EQ(stored.extended.product_name(), "Quarvel");
    EXPECT_EQ(stored.extended.user_notes(), "");
    EXPECT_EQ(stored.bank.name(), "My Bank");
    EXPECT_EQ(stored.bank.author(), "Ann");
    EXPECT_EQ(stored.bank.user_notes(), "line one\nline two");
    ASSERT_EQ(stored.bank.multisample_file_path_size(), 3);
    // The path is relative to the bank's folder: from Banks one level up and down into
    // Multisamples. The entries follow the list's sorted order, so Bass comes first and Piano
    // last.
    EXPECT_EQ(stored.bank.multisample_file_path(0), "../Multisamples/Bass.velkmultisample");
    EXPECT_EQ(stored.bank.multisample_file_path(2), "../Multisamples/Piano.velkmultisample");

    // The bank and its multisamples moved together stay readable.
    const auto moved = folder.GetFile("moved");
    // moveFileTo does not create parent folders, so the destination must exist before the two
    // moves.
    moved.createDirectory();
    ASSERT_TRUE(folder.GetFile("Banks").moveFileTo(moved.getChildFile("Banks")));
    ASSERT_TRUE(folder.GetFile("Multisamples").moveFileTo(moved.getChildFile("Multisamples")));
    // The bank was just saved, so this asks nothing. It also empties the list, so the entries seen
    // below can only come from the file.
    Editor().DoNewBank();
    EXPECT_EQ(Editor().GetBankPath(), "");
    EXPECT_TRUE(Names().isEmpty());

    const auto movedBank = moved.getChildFile("Banks/My Bank.velkbank");
    Editor().DoOpenBankFile(movedBank);
    EXPECT_EQ(Names(), juce::StringArray({"Bass", "Choir", "Piano"}));
    // Row 0 is Bass, the one written with two zones.
    EXPECT_EQ(Editor().GetBankMultiSamples()[0]->keyZones.size(), 2);
    EXPECT_GT(Editor().GetBankMultiSamples()[0]->storageSizeBytes, 0);
    EXPECT_EQ(Editor().GetBankName(), "My Bank");
    EXPECT_EQ(Editor().GetBankAuthor(), "Ann");
    EXPECT_EQ(Editor().GetBankNotes(), "line one\nline two");
    EXPECT_EQ(Editor().GetBankPath(), movedBank.getFullPathName());
    EXPECT_FALSE(Editor().bankChanged);
    // Opening is not an editing step: there must be nothing to undo that would take the bank apart
    // again.
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Each case writes a bank file with its own paths, scripts the answers, opens it and compares the
// list, the modified flag and the dialogs. Entries dropped on the way mark the bank as changed,
// since it no longer matches its file; converting or locating a path does not.
TEST_F(BankEditorTest, ReadingABankHandlesConvertedMissingUnreadableAndDuplicateEntries)
{
    // The case files lie in lib, so "Banks/Piano.velkmultisample" is found beside them. The drive
    // path of the first case leads to the same file through its last folder and file name.
    const auto piano = WriteMultiSample("lib/Banks/Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("lib/elsewhere/Bass.velkmultisample", "Bass");
    const auto junk = folder.GetFile("lib/junk.velkmultisample");
    junk.replaceWithText("not a multisample");
    const std::string pianoPath = "Banks/Piano.velkmultisample";

    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        // Indexes of the buttons pressed, in the order the dialogs appear. In "Missing File" 1
        // locates the file, 2 skips it and 3 cancels the opening; in "Duplicate UUID" 0 skips.
        std::deque<int> answers;
        // What the chooser returns after the user asked to locate a missing file.
        juce::Array<juce::File> chosen;
        juce::StringArray names;
        bool dirty;
        juce::StringArray titles;
        // Text of the last dialog; an empty one means that the text is not compared.
        juce::String lastMessage;
        // False when the opening was cancelled. The bank then has no path, name or entries, even
        // if earlier entries had already been read.
        bool hasFile;
    };
    const Case cases[] = {
        {"windows path", {"D:\\Banks\\Piano.velkmultisample"}, {}, {}, {"Piano"}, false, {}, "", true},
        {"no entries", {}, {}, {}, {}, false, {}, "", true},
        {"unreadable entry",
         {"junk.velkmultisample", pianoPath},
         {},
         {},
         {"Piano"},
         true,
         {"Some multisamples were removed:"},
         "Failed to load multisample file '" + junk.getFullPathName() + "'",
         true},
        {"same file twice, skipped",
         {pianoPath, pianoPath},
         {0},
         {},
         {"Piano"},
         true,
         {"Duplicate UUID", "Some multisamples were removed:"},
         "Skipped multisample with duplicate UUID '" + piano.getFullPathName() + "'",
         true},
        {"missing file skipped",
         {"gone.velkmultisample", pianoPath},
         {2},
         {},
         {"Piano"},
         true,
         {"Missing File"},
         "",
         true},
        {"missing file located", {"gone.velkmultisample"}, {1}, {bass}, {"Bass"}, false, {"Missing File"}, "", true},
        {"locate cancelled", {pianoPath, "gone.velkmultisample"}, {3}, {}, {}, false, {"Missing File"}, "", false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared first, because the case before may have left the bank changed and DoNewBank
        // would then ask about it.
        Editor().bankChanged = false;
        Editor().DoNewBank();
        dialogs.Reset();
        const auto bankFile = folder.GetFile("lib/case.velkbank");
        ASSERT_TRUE(Testing::WriteBankFile(bankFile, c.paths, "Stored"));
        dialogs.answers = c.answers;
        // Without a chosen file the queue stays empty, so an unexpected chooser would be answered
        // as cancelled.
        if(!c.chosen.isEmpty())
            dialogs.files.push_back(c.chosen);

        Editor().DoOpenBankFile(bankFile);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(Editor().bankChanged, c.dirty);
        EXPECT_EQ(dialogs.Titles(), c.titles);
        // An EXPECT does not stop the test, so back() needs its own guard in case the dialog never
        // came.
        if(c.lastMessage.isNotEmpty() && !dialogs.shown.empty())
        {
            EXPECT_EQ(dialogs.shown.back().message, c.lastMessage);
        }
        EXPECT_EQ(Editor().GetBankPath(), c.hasFile ? bankFile.getFullPathName() : juce::String());
        EXPECT_EQ(Editor().GetBankName(), c.hasFile ? "Stored" : "");
    }
}

// The first 4000 entries cannot be read, and the two after them would each leave a trace if they
// were looked at: Piano would appear in the list, and the missing file would open a "Missing File"
// dialog.
TEST_F(BankEditorTest, OnlyTheFirst4000PathsOfABankFileAreLookedAt)
{
    const auto piano = WriteMultiSample("Piano.velkmultisample", "Piano");
    folder.GetFile("junk.velkmultisample").replaceWithText("junk");
    std::vector<std::string> paths(4000, "junk.velkmultisample");
    paths.push_back("Piano.velkmultisample");
    paths.push_back("gone.velkmultisample");
    const auto bankFile = folder.GetFile("big.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(bankFile, paths));

    Editor().DoOpenBankFile(bankFile);
    EXPECT_TRUE(Names().isEmpty());
    ASSERT_EQ(dialogs.Titles(), juce::StringArray({"Some multisamples were removed:"}));
    // The message has one line per removed entry, even though all of them name the same file. 4000
    // lines show that the limit cuts after entry 4000 and not before.
    EXPECT_EQ(juce::StringArray::fromLines(dialogs.shown[0].message).size(), 4000);
}

// One good bank stays open through all cases. Each case writes a bad file and tries to open it;
// the list, the name and the path must still be those of the good bank.
TEST_F(BankEditorTest, AnUnreadableBankFileLeavesTheOpenBankUnchanged)
{
    const auto piano = WriteMultiSample("Piano.velkmultisample", "Piano");
    const auto good = folder.GetFile("good.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(good, {"Piano.velkmultisample"}, "Good"));
    Editor().DoOpenBankFile(good);
    ASSERT_EQ(Names(), juce::StringArray({"Piano"}));

    VelkQuarvel::MultiSampleBank message;
    message.set_name("Other");
    // The bytes of a valid bank are kept so that one case can write just its first 12.
    juce::MemoryBlock goodBytes;
    good.loadFileAsData(goodBytes);
    struct Case
    {
        const char* name;
        std::function<void(const juce::File&)> write;
        bool reported; // shows "Unable to read file"
    };
    const Case cases[] = {
        {"text file", [](const juce::File& f) { f.replaceWithText("hello"); }, true},
        {"another product", [&](const juce::File& f) { Testing::WriteBankFile(f, message, 0, "Other"); }, true},
        {"cut inside the header", [&](const juce::File& f) { f.replaceWithData(goodBytes.getData(), 12); }, true},
        {"bank payload version 1", [&](const juce::File& f) { Testing::WriteBankFile(f, message, 1); }, false},
        // Records that do not parse; their fields were used all the same, text that is not UTF-8 included.
        {"path of a lone lead byte and 4,000 letters",
         [&](const juce::File& f)
         {
             const std::string path = "\xF0" + std::string(4000, 'A');
             // A length of 4001 takes two bytes, low seven bits first: 4001 = 31 * 128 + 33, so 33
             // with the continuation bit gives A1 and 31 gives 1F. The lead byte and 4,000 letters
             // make up the 4001.
             std::string record = "\x22\xA1\x1F" + path; // field 4, 4001 bytes
             Testing::WriteSingleItemFileBytes(f, "MultiSampleBank", 0, record);
         },
         true},
        {"name cut inside a character",
         [&](const juce::File& f)
         {
             // Three bytes are announced and three follow, but the last one begins a two-byte
             // character that never ends. The literal is split because a hex escape takes every
             // hex digit after it: the A and b would otherwise join the escape before them.
             Testing::WriteSingleItemFileBytes(f, "MultiSampleBank", 0,
                                               "\x0A\x03"
                                               "Ab\xC3");
         },
         true},
        {"notes in Latin-1",
         [&](const juce::File& f)
         {
             // The single byte E9 is a whole letter in Latin-1 but an unfinished character in
             // UTF-8. The literal is split for the same reason as above, since C, a and f are hex
             // digits too.
             Testing::WriteSingleItemFileBytes(f, "MultiSampleBank", 0,
                                               "\x1A\x04"
                                               "Caf\xE9");
         },
         true},
        {"record cut short",
         [&](const juce::File& f) { Testing::WriteSingleItemFileBytes(f, "MultiSampleBank", 0, "\x0A\x10Other"); },
         true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        dialogs.Reset();
        const auto bad = folder.GetFile("bad/bad.velkbank");
        bad.getParentDirectory().createDirectory();
        c.write(bad);
        Editor().DoOpenBankFile(bad);
        EXPECT_EQ(Names(), juce::StringArray({"Piano"}));
        EXPECT_EQ(Editor().GetBankName(), "Good");
        EXPECT_EQ(Editor().GetBankPath(), good.getFullPathName());
        // The payload of version 1 is turned down without a dialog; the others name the file they
        // could not read.
        if(c.reported)
        {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].title, "File Error");
            EXPECT_EQ(dialogs.shown[0].message, "Unable to read file '" + bad.getFullPathName() + "'");
        }
        else
        {
            EXPECT_TRUE(dialogs.shown.empty());
        }
        // The folder is remembered although the file could not be read, so the next chooser starts
        // where the user last looked.
        EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), bad.getParentDirectory().getFullPathName());
    }
}

// The leftover file carries the bank's name between a leading dot and a ".tmp-" ending. The save
// of that same bank has to recognise it and delete it.
TEST_F(BankEditorTest, TheNextSaveRemovesTheTemporaryFileAKilledSaveLeftBesideTheBank)
{
    const auto bank = folder.GetFile("My Bank.velkbank");
    const auto stale = folder.GetFile(".My Bank.velkbank.tmp-31337-0-2718281828");
    ASSERT_TRUE(stale.replaceWithText("half a bank"));
    // Two hours back, so the file reads as left over rather than as belonging to a save still
    // under way.
    ASSERT_TRUE(stale.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(2)));

    ASSERT_TRUE(Editor().SaveBankFile(bank));
    EXPECT_TRUE(bank.existsAsFile());
    EXPECT_FALSE(stale.exists());
    // Hidden entries are not counted, so the dot file needed its own check above. The count shows
    // that the bank is the only visible entry.
    EXPECT_EQ(bank.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                                              juce::File::ignoreHiddenFiles),
              1);
}

// A first save succeeds and gives the reference bytes. The second one is made to fail while
// writing, and everything the user could lose is then compared with the state before it.
TEST_F(BankEditorTest, AFailedSaveKeepsTheOldFileAndTheBankModified)
{
    const auto piano = WriteMultiSample("Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("Bass.velkmultisample", "Bass");
    Editor().AddMultiSamples({piano.getFullPathName()});
    const auto bankFile = folder.GetFile("Banks/b.velkbank");
    ASSERT_TRUE(Editor().SaveBankFile(bankFile));
    juce::MemoryBlock before;
    ASSERT_TRUE(bankFile.loadFileAsData(before));
    // A marker that no save would write itself, so a failed save that still updates the setting
    // gives itself away.
    Context().GetSettings().setValue("LastUsedBankFolder", "/elsewhere");

    Editor().AddMultiSamples({bass.getFullPathName()});
    ASSERT_TRUE(Editor().bankChanged);
    // Starts as true, so the expectation below holds only if the save itself reports the failure.
    bool saved = true;
    {
        // For the length of this block the process cannot write beyond 16 bytes in a file, less
        // than a bank needs. The block ends before the checks, so the rest of the test writes
        // without the limit.
        FileSizeLimit limit(16);
        saved = Editor().SaveBankFile(bankFile);
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(Editor().bankChanged);
    juce::MemoryBlock after;
    ASSERT_TRUE(bankFile.loadFileAsData(after));
    EXPECT_EQ(after, before);
    // Hidden files are counted here, so a temporary file left by the failed save would make it
    // two.
    EXPECT_EQ(bankFile.getParentDirectory().findChildFiles(juce::File::findFiles, false).size(), 1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_EQ(dialogs.shown[0].message, "Failed to create file at\n'" + bankFile.getFullPathName() + "'");
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), "/elsewhere");
}

// Three saves in a row: without name or file, with a name but no file, and with a file. Only the
// second one reaches the chooser.
TEST_F(BankEditorTest, SaveAsksForANameOnlyWhenItNeedsAFileDialog)
{
    // A new bank has no file: "Save Bank..." asks for the name first and offers no dialog without one.
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    EXPECT_EQ(dialogs.Titles(), juce::StringArray({"Bank Name"}));
    EXPECT_EQ(dialogs.shown[0].message, "Please enter a bank name before saving");
    EXPECT_TRUE(dialogs.choosers.isEmpty());
    // Beyond the message, the save opens the name field for editing, so the user can type at once.
    EXPECT_TRUE(Editor().GetMetaData().nameField.isBeingEdited());
    // Closed before the name is set from code, so that no open editor is left with its old text.
    Editor().GetMetaData().nameField.hideEditor(true);

    Editor().GetMetaData().name = "Drums: <Live>";
    Context().GetSettings().setValue("LastUsedBankFolder", folder.GetFolder().getFullPathName());
    dialogs.Reset();
    // The answer contains the characters that file names may not have, as if the user had typed
    // them. The suggested name and the name finally written must both be cleaned: "Drums: <Live>"
    // becomes "Drums Live".
    dialogs.files.push_back({folder.GetFile("Drums: <Live>.velkbank")});
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select File Name for Bank | *.velkbank"}));
    EXPECT_EQ(dialogs.starts[0], folder.GetFile("Drums Live.velkbank"));
    const auto sanitized = folder.GetFile("Drums Live.velkbank");
    EXPECT_TRUE(sanitized.existsAsFile());
    EXPECT_EQ(Editor().GetBankPath(), sanitized.getFullPathName());

    // With a file, a plain save needs neither the name nor a dialog.
    Editor().GetMetaData().name = "";
    dialogs.Reset();
    // No file is queued, so a chooser would come back cancelled and leave the bank changed. That
    // the flag is cleared shows the save went straight to the known file.
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(dialogs.choosers.isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_EQ(Testing::ReadBankFile(sanitized).bank.name(), "");
}

// Each case sets the list, the selection, the connection, the memory protection and the size of
// the bank folder on the device, then asks for the state of every listed command. The same
// commands are asked again while the device is busy, when none may be enabled.
TEST_F(BankEditorTest, CommandsFollowBusyConnectionBankAndSelection)
{
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    const auto b = WriteMultiSample("B.velkmultisample", "B");
    namespace C = CommandId;
    const juce::Array<int> all = {C::NewBank,
                                  C::OpenBank,
                                  C::SaveBank,
                                  C::SaveBankAs,
                                  C::ConsolidateBankFiles,
                                  C::AddMultisamples,
                                  C::ImportAudioFilesAsMultisamples,
                                  C::SaveBankForPlugin,
                                  C::EditSelectedMultisample,
                                  C::RemoveSelectedMultisample,
                                  C::SendBankToDevice,
                                  C::RemoveBankOnDevice};
    // Enabled in every case as long as the editor is not busy, whatever the connection or the
    // selection.
    const juce::Array<int> always = {C::NewBank,
                                     C::OpenBank,
                                     C::SaveBank,
                                     C::SaveBankAs,
                                     C::ConsolidateBankFiles,
                                     C::AddMultisamples,
                                     C::ImportAudioFilesAsMultisamples};
    struct Case
    {
        const char* name;
        bool filled, busy, connected, memoryProtected;
        int selected;
        // Size of the bank folder on the device: 0 means there is nothing to remove, and any
        // positive number will do for the opposite.
        int64_t folderSize;
        // The commands expected in addition to the list above. Editing needs exactly one selected
        // row, removing at least one, sending a filled bank and a connection; memory protection
        // takes away both sending and removing on the device.
        juce::Array<int> alsoEnabled;
    };
    const Case cases[] = {
        {"empty bank", false, false, false, false, 0, 0, {}},
        {"empty bank, connected, folder on device", false, false, true, false, 0, 5, {C::RemoveBankOnDevice}},
        {"one row selected",
         true,
         false,
         false,
         false,
         1,
         0,
         {C::SaveBankForPlugin, C::EditSelectedMultisample, C::RemoveSelectedMultisample}},
        {"two rows selected", true, false, false, false, 2, 0, {C::SaveBankForPlugin, C::RemoveSelectedMultisample}},
        {"connected, no bank on device", true, false, true, false, 0, 0, {C::SaveBankForPlugin, C::SendBankToDevice}},
        {"connected, bank on device",
         true,
         false,
         true,
         false,
         0,
         5,
         {C::SaveBankForPlugin, C::SendBankToDevice, C::RemoveBankOnDevice}},
        {"memory protected", true, false, true, true, 0, 5, {C::SaveBankForPlugin}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Editor().bankChanged = false;
        Editor().DoNewBank();
        if(c.filled)
            Editor().AddMultiSamples({a.getFullPathName(), b.getFullPathName()});
        // The table learns of new rows through a posted message, so rows are selected only after
        // the pending messages have run.
        Testing::RunPendingMessages();
        Editor().GetTable().deselectAllRows();
        for(int row = 0; row < c.selected; ++row)
            Editor().GetTable().selectRow(row, false, false);
        Context().deviceConnected = c.connected;
        SetMemoryProtected(c.memoryProtected);
        // Set after the overview was given its object, so the size of the case is the value the
        // commands see.
        Editor().GetOverview().remoteBankFolderSizeBytes = c.folderSize;

        for(int id : all)
            EXPECT_EQ(IsEnabled(id), always.contains(id) || c.alsoEnabled.contains(id)) << "command " << id;
        Context().deviceBusy = true;
        for(int id : all)
            EXPECT_FALSE(IsEnabled(id)) << "busy, command " << id;
        // Released before the next round, which has to change the bank again.
        Context().deviceBusy = false;
    }
    Context().deviceConnected = false;

    // The last case left A and B in the list. The third argument of selectRow clears the earlier
    // selection, so first row 0 alone and then both rows are selected.
    Editor().GetTable().selectRow(0, false, true);
    Editor().GetTable().selectRow(1, false, false);
    juce::ApplicationCommandInfo info(C::RemoveSelectedMultisample);
    Editor().getCommandInfo(C::RemoveSelectedMultisample, info);
    // The menu text follows the number of selected rows: plural for two, singular for one.
    EXPECT_EQ(info.shortName, "Remove Selected Multisamples");
    Editor().GetTable().selectRow(0, false, true);
    Editor().getCommandInfo(C::RemoveSelectedMultisample, info);
    EXPECT_EQ(info.shortName, "Remove Selected Multisample");
}

// Each case asks about a set of dragged files and then plays the hover. After that files are
// really dropped: while busy, as multisamples, and as a bank on changed contents.
TEST_F(BankEditorTest, AcceptsOneBankFileOrOnlyExistingMultisampleFiles)
{
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    // The extension is written in mixed case on purpose: it must be accepted like the lower-case
    // one.
    const auto b = WriteMultiSample("B.VelkMultiSample", "B");
    const auto bank = folder.GetFile("x.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(bank, std::vector<std::string>{}));
    const auto other = folder.GetFile("notes.txt");
    other.replaceWithText("x");
    // A folder with the extension of a multisample; the name alone must not get it accepted.
    folder.GetFile("dir.velkmultisample").createDirectory();
    const auto path = [](const juce::File& f) { return f.getFullPathName(); };

    struct Case
    {
        const char* name;
        juce::StringArray files;
        bool accepted;
        // The hover state after a move over the editor. It does not tell whether the files are
        // accepted: a single bank gives 0 though it is taken, and a refused mixture gives 2 just
        // as good multisamples do.
        int hover;
    };
    const Case cases[] = {
        {"one bank", {path(bank)}, true, 0},
        {"two banks", {path(bank), path(bank)}, false, 2},
        {"multisamples", {path(a), path(b)}, true, 2},
        {"with another file", {path(a), path(other)}, false, 2},
        {"with a folder", {path(a), path(folder.GetFile("dir.velkmultisample"))}, false, 2},
        {"with a missing file", {path(a), path(folder.GetFile("gone.velkmultisample"))}, false, 2},
        {"with an empty path", {path(a), ""}, false, 2},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Editor().isInterestedInFileDrag(c.files), c.accepted);
        Editor().fileDragMove(c.files, 10, 10);
        EXPECT_EQ(Editor().GetDragHover(), c.hover);
        Editor().fileDragExit(c.files);
        EXPECT_EQ(Editor().GetDragHover(), 0);
    }

    // While a bank is being compiled or sent nothing is taken.
    Context().deviceBusy = true;
    EXPECT_FALSE(Editor().isInterestedInFileDrag({path(a)}));
    // Dropped directly, without asking first, so filesDropped itself has to turn the files away
    // while the editor is busy.
    Editor().filesDropped({path(a)}, 0, 0);
    EXPECT_TRUE(Names().isEmpty());
    Context().deviceBusy = false;

    // Dropped as B, A and expected as A, B, so a drop goes through the sorted insertion.
    Editor().filesDropped({path(b), path(a)}, 0, 0);
    EXPECT_EQ(Names(), juce::StringArray({"A", "B"}));
    EXPECT_TRUE(Editor().bankChanged);

    // A bank dropped on a changed bank asks first; Cancel keeps everything.
    dialogs.answers = {1};
    Editor().filesDropped({path(bank)}, 0, 0);
    EXPECT_EQ(dialogs.Titles(), juce::StringArray({"Unsaved Changes"}));
    EXPECT_EQ(Names(), juce::StringArray({"A", "B"}));
    EXPECT_EQ(Editor().GetBankPath(), "");
    dialogs.Reset();
    // Button 0 goes on and button 1, used above, cancels. The dropped bank has no entries, so the
    // list ends up empty.
    dialogs.answers = {0};
    Editor().filesDropped({path(bank)}, 0, 0);
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_EQ(Editor().GetBankPath(), path(bank));
}

// Every case starts a new bank, sets the header's sort column, fills the list in an order that
// already fits it, and checks where one more multisample lands. The end of the test re-sorts a
// whole list by clicked columns.
TEST_F(BankEditorTest, SortedInsertionFollowsTheSortColumn)
{
    struct Entry
    {
        juce::String name;
        int zones;
        int64_t ram;
    };
    struct Case
    {
        const char* name;
        // As the cases use them, 1 is the name, 4 the number of zones, 5 the RAM size, and 7,
        // further below, the notes.
        int column; // 0: no sorted column
        bool forwards;
        std::vector<Entry> list;
        Entry added;
        int index;
    };
    // An equal entry goes behind the ones already there: C in A, C, E lands at 2. Names compare by
    // character code here, so C (67) comes after B (66) and before a (97) and lands at 1.
    const Case cases[] = {
        {"name, between", 1, true, {{"A", 0, 0}, {"C", 0, 0}, {"E", 0, 0}}, {"D", 0, 0}, 2},
        {"name, after an equal one", 1, true, {{"A", 0, 0}, {"C", 0, 0}, {"E", 0, 0}}, {"C", 0, 0}, 2},
        {"name, first", 1, true, {{"A", 0, 0}, {"C", 0, 0}}, {"0", 0, 0}, 0},
        {"name, last", 1, true, {{"A", 0, 0}, {"C", 0, 0}}, {"Z", 0, 0}, 2},
        {"name, capitals first", 1, true, {{"B", 0, 0}, {"a", 0, 0}}, {"C", 0, 0}, 1},
        {"name backwards", 1, false, {{"E", 0, 0}, {"C", 0, 0}, {"A", 0, 0}}, {"D", 0, 0}, 1},
        {"zones", 4, true, {{"x", 1, 0}, {"y", 3, 0}}, {"z", 2, 0}, 1},
        {"zones backwards", 4, false, {{"x", 3, 0}, {"y", 1, 0}}, {"z", 2, 0}, 1},
        {"RAM size", 5, true, {{"x", 0, 10}, {"y", 0, 30}}, {"a", 0, 20}, 1},
        {"no sorted column sorts by name", 0, true, {{"A", 0, 0}, {"C", 0, 0}}, {"B", 0, 0}, 1},
        {"empty list", 1, true, {}, {"B", 0, 0}, 0},
    };
    auto& header = Editor().GetTable().getHeader();
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Editor().DoNewBank();
        // Set while the list is still empty, so nothing is re-sorted and the entries stay as the
        // case gives them.
        header.setSortColumnId(c.column, c.forwards);
        // Added directly to the array, which does not sort: a case whose list does not match its
        // column would test nothing useful.
        for(const auto& entry : c.list)
            Model().multisamples.add(MakeInMemory(entry.name, entry.zones, entry.ram));
        auto* added = MakeInMemory(c.added.name, c.added.zones, c.added.ram);
        Model().AddSorted(added);
        EXPECT_EQ(Model().multisamples.indexOf(added), c.index);
    }

    // Clicking a column re-sorts by it; the notes column sorts nothing.
    Editor().DoNewBank();
    for(const auto& entry : std::vector<Entry>{{"b", 2, 0}, {"A", 3, 0}, {"c", 1, 0}})
        Model().multisamples.add(MakeInMemory(entry.name, entry.zones, entry.ram));
    // Sorting by notes leaves b, A, c as added. By zones, with 1, 2 and 3 of them, the order
    // becomes c, b, A.
    Model().sortOrderChanged(7, true);
    EXPECT_EQ(Names(), juce::StringArray({"b", "A", "c"}));
    Model().sortOrderChanged(4, true);
    EXPECT_EQ(Names(), juce::StringArray({"c", "b", "A"}));
    Model().sortOrderChanged(1, true);
    EXPECT_EQ(Names(), juce::StringArray({"A", "b", "c"}));
    // There are three rows, 0 to 2, so row 3 lies just past the end and must give an empty text,
    // not a crash. Row 0 is now A with its three zones.
    EXPECT_EQ(Model().CellText(3, 1), "");
    EXPECT_EQ(Model().CellText(0, 4), "3");
}

// One addition of several files is one undo step, and so is one removal of several rows. The steps
// are undone and redone, the last time after the sort direction was turned round.
TEST_F(BankEditorTest, AddingAndRemovingAreUndoableStepsThatKeepTheSortOrder)
{
    const auto c = WriteMultiSample("C.velkmultisample", "C");
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    const auto b = WriteMultiSample("B.velkmultisample", "B");
    const auto junk = folder.GetFile("junk.velkmultisample");
    junk.replaceWithText("junk");
    auto& undo = Editor().GetUndoManager();

    // The unreadable file sits between good ones: it is reported by itself and does not stop the
    // rest.
    Editor().AddMultiSamples({c.getFullPathName(), junk.getFullPathName(), a.getFullPathName(), b.getFullPathName()});
    EXPECT_EQ(Names(), juce::StringArray({"A", "B", "C"}));
    EXPECT_EQ(undo.getUndoDescription(), "Add Multisamples");
    EXPECT_TRUE(Editor().bankChanged);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_EQ(dialogs.shown[0].message, "Unable to read file '" + junk.getFullPathName() + "'");

    // A file already in the bank is left out without a word.
    dialogs.Reset();
    Editor().AddMultiSamples({a.getFullPathName()});
    EXPECT_EQ(Names().size(), 3);
    EXPECT_TRUE(dialogs.shown.empty());

    // Cleared so that the effect of undo on the flag shows: undoing an addition to the list does
    // not mark the bank as changed, while undoing an edit of the metadata does.
    Editor().bankChanged = false;
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(Names(), juce::StringArray({"A", "B", "C"}));
    EXPECT_EQ(Editor().GetBankMultiSamples()[0]->name.get(), "A");

    Testing::RunPendingMessages();
    Editor().GetTable().selectRow(0, false, true);
    // Rows 0 and 2 are A and C, a selection with a gap, so B in between must survive the removal.
    Editor().GetTable().selectRow(2, false, false);
    ASSERT_TRUE(Invoke(CommandId::RemoveSelectedMultisample));
    EXPECT_EQ(Names(), juce::StringArray({"B"}));
    EXPECT_EQ(undo.getUndoDescription(), "Delete Multisamples");
    EXPECT_TRUE(Editor().bankChanged);

    // Put back at their sorted places, not their old rows.
    auto& header = Editor().GetTable().getHeader();
    // Sorted backwards from here on, so the restored entries have to come back as C, B, A and not
    // at the rows they were removed from.
    header.setSortColumnId(1, false);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(Names(), juce::StringArray({"C", "B", "A"}));
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(Names(), juce::StringArray({"B"}));

    Testing::RunPendingMessages();
    Editor().GetTable().selectRow(0, false, true);
    ASSERT_TRUE(Invoke(CommandId::RemoveSelectedMultisample));
    // One row was removed this time, so the description is in the singular.
    EXPECT_EQ(undo.getUndoDescription(), "Delete Multisample");
}

// A, B and D share one identity. With A in the bank, B is first skipped, then fails to be
// rewritten, and D is finally rewritten and added. C has its own identity and shows that a failure
// spares its neighbours.
TEST_F(BankEditorTest, DuplicateIdentitiesWhileAddingAreSkippedOrGivenANewOne)
{
    const juce::Uuid shared;
    const auto a = WriteMultiSample("A.velkmultisample", "A", 1, shared);
    const auto b = WriteMultiSample("B.velkmultisample", "B", 1, shared);
    const auto c = WriteMultiSample("C.velkmultisample", "C");
    const auto d = WriteMultiSample("D.velkmultisample", "D", 1, shared);

    // Skip leaves the second one out.
    dialogs.answers = {0};
    // B is a different file with the identity of A, so the user is asked. Adding the very same
    // file again asks nothing.
    Editor().AddMultiSamples({a.getFullPathName(), b.getFullPathName()});
    EXPECT_EQ(Names(), juce::StringArray({"A"}));
    ASSERT_EQ(dialogs.Titles(), juce::StringArray({"Duplicate UUID"}));
    EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray({"Skip", "Modify"}));
    EXPECT_EQ(dialogs.shown[0].message,
              "The multisample at\n    '" + b.getFullPathName() + "'\nhas the same UUID as the multisample at\n    '" +
                  a.getFullPathName() +
                  "'.\n\nWould you like to skip it, or modify the multisample file to contain a new UUID?");

    // Modify with a file that cannot be rewritten: the others of the addition are still added and the user is
    // told which one was not.
    dialogs.Reset();
    dialogs.answers = {1};
    juce::MemoryBlock before;
    b.loadFileAsData(before);
    {
        // Half the size of the present file, so the rewritten one cannot be completed. Reading is
        // not limited, so C still loads and the duplicate is still found.
        FileSizeLimit limit(static_cast<rlim_t>(before.getSize() / 2));
        Editor().AddMultiSamples({c.getFullPathName(), b.getFullPathName()});
    }
    EXPECT_EQ(Names(), juce::StringArray({"A", "C"}));
    EXPECT_EQ(dialogs.Titles(),
              juce::StringArray({"Duplicate UUID", "File Error", "Some multisamples were not added:"}));
    EXPECT_EQ(dialogs.shown.back().message,
              "Failed to write multisample file with new UUID at '" + b.getFullPathName() + "'");
    juce::MemoryBlock after;
    b.loadFileAsData(after);
    // The failed rewrite must leave the multisample byte for byte as it was, so the new contents
    // may not be written over the old file in place.
    EXPECT_EQ(after, before);

    // Modify that succeeds rewrites the file with a new identity.
    dialogs.Reset();
    dialogs.answers = {1};
    Editor().AddMultiSamples({d.getFullPathName()});
    EXPECT_EQ(Names(), juce::StringArray({"A", "C", "D"}));
    juce::UndoManager undo;
    MultiSample reread(&undo);
    juce::File dFile = d;
    juce::StringArray searched;
    // Read from the disk anew: the identity must have changed in the file, and it must be the same
    // one that the entry in the list has. Otherwise the next opening would meet the duplicate
    // again.
    ASSERT_TRUE(application->ReadMultisample(&reread, dFile, searched, false, nullptr, nullptr));
    EXPECT_NE(reread.uuid, shared);
    EXPECT_EQ(reread.uuid, Editor().GetBankMultiSamples()[2]->uuid);
}

// 3998 entries leave room for two, so of the three files added at once one has to stay out. From
// then on both ways of adding must change nothing.
TEST_F(BankEditorTest, ABankNeverHoldsMoreThan4000Multisamples)
{
    // Built in memory and added directly, which avoids writing thousands of files.
    for(int i = 0; i < 3998; ++i)
        Model().multisamples.add(MakeInMemory("x"));
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    const auto b = WriteMultiSample("B.velkmultisample", "B");
    const auto c = WriteMultiSample("C.velkmultisample", "C");
    // With 3998 entries the command is still offered; it goes off only when the list is full at
    // 4000.
    EXPECT_TRUE(IsEnabled(CommandId::AddMultisamples));

    Editor().AddMultiSamples({a.getFullPathName(), b.getFullPathName(), c.getFullPathName()});
    EXPECT_EQ(Model().multisamples.size(), 4000);
    EXPECT_FALSE(IsEnabled(CommandId::AddMultisamples));
    EXPECT_FALSE(IsEnabled(CommandId::ImportAudioFilesAsMultisamples));

    Editor().AddMultiSamples({c.getFullPathName()});
    Editor().AddSavedMultiSample(c);
    EXPECT_EQ(Model().multisamples.size(), 4000);
}

// Adding a saved multisample differs from adding files: it goes to the end of the list, a repeated
// or missing file changes nothing, and it is no undo step.
TEST_F(BankEditorTest, ASavedMultisampleIsAppendedUnsortedOnce)
{
    const auto b = WriteMultiSample("B.velkmultisample", "B");
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    Editor().AddMultiSamples({b.getFullPathName()});
    Editor().bankChanged = false;
    Editor().AddSavedMultiSample(a);
    Editor().AddSavedMultiSample(a);
    Editor().AddSavedMultiSample(folder.GetFile("gone.velkmultisample"));
    // A sorts before B but stands behind it, which shows the appending. Three calls gave one new
    // entry.
    EXPECT_EQ(Names(), juce::StringArray({"B", "A"}));
    EXPECT_TRUE(Editor().bankChanged);
    EXPECT_GT(Editor().GetBankMultiSamples()[1]->storageSizeBytes, 0);

    // Reading it left no step in the bank's history: undo takes back the earlier addition only.
    EXPECT_EQ(Editor().GetUndoManager().getUndoDescription(), "Add Multisample");
    ASSERT_TRUE(Editor().GetUndoManager().undo());
    EXPECT_EQ(Names(), juce::StringArray({"A"}));
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());
}

// The typed letters collect in a buffer that empties itself after a pause. The first name that
// begins with the whole buffer is selected, without regard to capitals or leading blanks.
TEST_F(BankEditorTest, TypingSelectsTheFirstNameBeginningWithTheTypedLetters)
{
    for(const auto* name : {"  apple", "Banana", "berry", "cherry"})
        Model().multisamples.add(MakeInMemory(name));
    // The entries went straight into the array, so the table has to be told of its new rows and
    // the message has to run before a row can be selected.
    Model().triggerAsyncUpdate();
    Testing::RunPendingMessages();
    auto& table = Editor().GetTable();
    // Shortened so the test need not wait long; the keys that belong together are sent without a
    // pause between them.
    table.typeAheadResetMs = 30;
    const auto typed = [](juce::juce_wchar character) { return juce::KeyPress(character, {}, character); };

    EXPECT_TRUE(table.keyPressed(typed('b')));
    EXPECT_EQ(table.getSelectedRow(), 1);
    // The buffer is now "bE": Banana no longer fits and berry, row 2, is the first that does.
    EXPECT_TRUE(table.keyPressed(typed('E')));
    EXPECT_EQ(table.getSelectedRow(), 2);
    EXPECT_EQ(table.getNumSelectedRows(), 1);

    // A key outside the name characters moves the selection as the table does and keeps the typed text.
    table.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(table.getSelectedRow(), 3);
    EXPECT_EQ(table.GetTypedText(), "bE");

    // The wait matters: if "bE" were still in the buffer, the next letter would make it "bEA",
    // which no name begins with. Alone, A finds "  apple" in row 0.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return table.GetTypedText().isEmpty(); }, 2000));
    EXPECT_TRUE(table.keyPressed(typed('A')));
    EXPECT_EQ(table.getSelectedRow(), 0);
}

// Three changes to the header follow at once. The setting must not appear right away, and when it
// does it must hold the state after the last change. Two restarts then read back a good value and
// a bad one.
TEST_F(BankEditorTest, TheColumnLayoutIsWrittenOnceTheDelayAfterTheLastChange)
{
    Editor().columnLayoutSaveDelayMs = 40;
    // A slow start may already have saved the layout the window's first fit gave.
    Context().GetSettings().removeValue("BankListBox");
    auto& header = Editor().GetTable().getHeader();
    header.moveColumn(7, 0);
    header.setColumnWidth(1, 300);
    header.setSortColumnId(4, false);
    // No message has run since the changes, so the timer cannot have fired yet and the default
    // comes back.
    EXPECT_EQ(Context().GetSettings().getValue("BankListBox", "(none)"), "(none)");
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Context().GetSettings().containsKey("BankListBox"); }));
    EXPECT_EQ(Context().GetSettings().getValue("BankListBox"), header.toString());

    // The next start restores order and sorting (stretch-to-fit then fits the widths to the window); an
    // unreadable value leaves the built-in layout.
    StopApplication();
    StartApplication();
    // Taken again from the new application; the header from before the restart is gone.
    auto& reopened = Editor().GetTable().getHeader();
    // With false hidden columns are counted too, so the index is the place in the full column
    // order.
    EXPECT_EQ(reopened.getColumnIdOfIndex(0, false), 7);
    EXPECT_EQ(reopened.getSortColumnId(), 4);
    EXPECT_FALSE(reopened.isSortedForwards());
    Context().GetSettings().setValue("BankListBox", "not a layout");
    StopApplication();
    StartApplication();
    auto& restored = Editor().GetTable().getHeader();
    // The built-in layout: name first, notes at the seventh place, sorted by name. The bad value
    // must not leave a partly restored header.
    EXPECT_EQ(restored.getColumnIdOfIndex(0, false), 1);
    EXPECT_EQ(restored.getColumnIdOfIndex(6, false), 7);
    EXPECT_EQ(restored.getSortColumnId(), 1);
}

// Text is inserted into each field as if typed and committed by a save. Later the same fields go
// through undo and through the clearing for a new bank.
TEST_F(BankEditorTest, MetadataFieldsTakeOnlyNameCharactersAndEditThroughUndo)
{
    auto& meta = Editor().GetMetaData();
    struct Case
    {
        const char* name;
        UndoableTextEditor* field;
        juce::String typed;
        juce::String kept;
    };
    // The name keeps 24 of 25 characters and the notes keep 2048 of 2049. The author loses the tab
    // and the accented letter, which leaves "Ab c"; a line break survives only in the notes.
    const Case cases[] = {
        {"name, 25 characters", &meta.nameField, "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwx"},
        {"author, tab and accent", &meta.authorField, juce::CharPointer_UTF8("A\tb\xc3\xa9 c"), "Ab c"},
        {"notes, line break", &meta.notesField, "one\ntwo", "one\ntwo"},
        {"notes, 2049 characters", &meta.notesField, juce::String::repeatedString("x", 2049),
         juce::String::repeatedString("x", 2048)},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared in every round, so the flag found at the end was set by this field's edit.
        Editor().bankChanged = false;
        c.field->showEditor();
        auto* textEditor = c.field->getCurrentTextEditor();
        ASSERT_NE(textEditor, nullptr);
        textEditor->selectAll();
        // Inserted through the text editor rather than set on the field, so the limits on
        // characters and length apply as they do to typing.
        textEditor->insertTextAtCaret(c.typed);
        // Saving commits the edit in progress first.
        Editor().DoSaveBank(false);
        EXPECT_FALSE(c.field->isBeingEdited());
        EXPECT_EQ(c.field->getText(), c.kept);
        EXPECT_TRUE(Editor().bankChanged);
    }
    // The name case has to come first: with an empty name each later save would stop at the
    // question for one. With a name it goes on to the chooser, which is cancelled for want of a
    // queued file, so the bank stays changed.
    EXPECT_EQ(Editor().GetBankName(), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(Editor().GetBankAuthor(), "Ab c");

    // Undo restores the previous value and still marks the bank changed.
    auto& undo = Editor().GetUndoManager();
    Editor().bankChanged = false;
    // The last two edits were both of the notes: the first undo brings back "one\ntwo", the second
    // the empty text.
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(Editor().GetBankNotes(), "");
    EXPECT_TRUE(Editor().bankChanged);

    // A new bank takes the default author; clearing again to the same author records nothing.
    Context().GetSettings().setValue("DefaultAuthorName", "Ann");
    // The undo steps left the bank changed, so DoNewBank asks and 0 goes on.
    dialogs.answers = {0};
    Editor().DoNewBank();
    EXPECT_EQ(Editor().GetBankAuthor(), "Ann");
    EXPECT_EQ(Editor().GetBankName(), "");
    EXPECT_FALSE(Editor().bankChanged);
    meta.Clear("Ann");
    // Neither the new bank nor the repeated clearing may leave a step that would bring back the
    // old texts.
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(Editor().bankChanged);
}

// The question comes before anything is touched: cancelled, neither the list nor the remembered
// folder changes. After going on, a cancelled chooser still keeps the bank, so it is cleared only
// once a file is known.
TEST_F(BankEditorTest, NewAndOpenAskBeforeDroppingChangesAndCancelKeepsEverything)
{
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    const auto bank = folder.GetFile("Banks/x.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(bank, std::vector<std::string>{}));
    Editor().AddMultiSamples({a.getFullPathName()});
    // A marker: if opening stored the folder before asking, the cancelled open would overwrite it.
    Context().GetSettings().setValue("LastUsedBankFolder", "/before");

    // One answer for each of the two questions, both cancelling.
    dialogs.answers = {1, 1};
    Editor().DoNewBank();
    Editor().DoOpenBank(bank.getFullPathName());
    EXPECT_EQ(dialogs.Titles(), juce::StringArray({"Unsaved Changes", "Unsaved Changes"}));
    EXPECT_EQ(dialogs.shown[0].message, "Any unsaved changes in Bank will be lost. Continue?");
    EXPECT_EQ(Names(), juce::StringArray({"A"}));
    EXPECT_TRUE(Editor().bankChanged);
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), "/before");

    // Open with no path offers the chooser in the remembered folder; cancelling it changes nothing.
    dialogs.Reset();
    // Goes on past the question with no file queued, so the chooser itself is what gets cancelled.
    dialogs.answers = {0};
    Editor().DoOpenBank({});
    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select Bank to Open | *.velkbank"}));
    EXPECT_EQ(Names(), juce::StringArray({"A"}));

    dialogs.Reset();
    dialogs.answers = {0};
    dialogs.files.push_back({bank});
    Editor().DoOpenBank({});
    // The bank opened here has no entries, so an empty list shows that A was replaced.
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), bank.getParentDirectory().getFullPathName());
}

// An instrument runs inside the test and answers over a real connection. The command is invoked
// with the device accepting and then refusing the removal, and the dialog must match the reply.
TEST_F(BankEditorTest, RemovingTheBankOnTheDeviceReportsWhatTheInstrumentAnswered)
{
    namespace Messages = VelkProtocolMessage::CommonProduct;
    // Declared before the clients are exchanged, so it is still there when the application's own
    // client is put back at the end.
    TestInstrument::Instrument instrument(API::GetZeroMQContext());
    VelkProtocolMessage::ClientIdentifyServerResponse identity;
    identity.set_result(VelkProtocolMessage::RESULT_OK);
    identity.set_api_name("Orvane Development");
    identity.set_api_version(1);
    identity.set_product_name("Corvelle");
    instrument.SetIdentifyResponse(identity);
    TestInstrument::InstallProductService(instrument);

    // The test's own connected client stands in for the application's for the length of the test.
    auto applicationClient = std::move(Context().client);
    auto client = std::make_unique<CommonProduct::CommonProductClient>();
    ASSERT_EQ(client->Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    Context().client = std::move(client);
    // These lines meet the three conditions of the command: connected, a bank folder larger than 0
    // on the device, and no memory protection.
    Context().deviceConnected = true;
    Editor().GetOverview().remoteBankFolderSizeBytes = 1000;
    SetMemoryProtected(false);
    ASSERT_TRUE(IsEnabled(CommandId::RemoveBankOnDevice));

    struct Case
    {
        const char* name;
        VelkProtocolMessage::QueryResult result;
        UserDialogs::Icon icon;
        juce::String title;
        juce::String message;
    };
    const Case cases[] = {
        {"removed", VelkProtocolMessage::RESULT_OK, UserDialogs::Icon::Information, "Bank Deleted",
         "User bank deleted on device"},
        {"refused", VelkProtocolMessage::RESULT_FILE_IO_ERROR, UserDialogs::Icon::Warning, "Device Error",
         "Unable to delete the user bank on the device"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Copied and captured by value, so the handler does not depend on the loop's variable when
        // a request arrives.
        const auto result = c.result;
        instrument.SetTypedHandler<Messages::RemoveUserBankRequest, Messages::RemoveUserBankResponse>(
            "ProductService", "RemoveUserBank",
            [result](const Messages::RemoveUserBankRequest& request)
            {
                Messages::RemoveUserBankResponse response;
                // The length 16 is needed because the identifier contains zero bytes; made from
                // the literal alone, the string would end at the first of them. A request for any
                // other bank gets a different result, so removing the wrong one fails the first
                // case.
                const bool userBank =
                    request.bank_uuid() == std::string("Velk\x02\x00\x00\x00\x00\x01\x00\x00\xFF\xFF\xFF\xFF", 16);
                response.set_result(userBank ? result : VelkProtocolMessage::RESULT_WRONG_PARAMETER);
                return response;
            });
        // The count goes up from case to case, so the two new requests are measured from here: one
        // that stops the activity and one that allows it again.
        const int before = instrument.CountRequests("ProductService", "PreventActivity");
        dialogs.Reset();
        ASSERT_TRUE(Invoke(CommandId::RemoveBankOnDevice));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].icon, c.icon);
        EXPECT_EQ(dialogs.shown[0].title, c.title);
        EXPECT_EQ(dialogs.shown[0].message, c.message);
        // Activity was prevented and allowed again in either case.
        EXPECT_TRUE(instrument.WaitForRequests("ProductService", "PreventActivity", before + 2));
    }

    // The connection flag goes off and the application gets its own client back before it is shut
    // down.
    Context().deviceConnected = false;
    Context().client = std::move(applicationClient);
}

// Goes through the command manager and a restart, so the path from the menu command to the file
// and from the start argument back to the editor is covered as a whole.
TEST_F(BankEditorTest, TheApplicationSavesABankAndOpensItAgainAtTheNextStart)
{
    const auto piano = WriteMultiSample("Multisamples/Piano.velkmultisample", "Piano", 3);
    const auto bass = WriteMultiSample("Multisamples/Bass.velkmultisample", "Bass");
    Context().commandManager->invokeDirectly(CommandId::ShowBankEditor, false);
    Editor().AddMultiSamples({piano.getFullPathName(), bass.getFullPathName()});
    Editor().GetMetaData().name = "Live Set";

    const auto bankFile = folder.GetFile("Banks/Live Set.velkbank");
    bankFile.getParentDirectory().createDirectory();
    // Queued before the command, because the chooser is answered while SaveBankAs runs.
    dialogs.files.push_back({bankFile});
    ASSERT_TRUE(Context().commandManager->invokeDirectly(CommandId::SaveBankAs, false));
    ASSERT_TRUE(bankFile.existsAsFile());
    EXPECT_FALSE(Editor().bankChanged);
    // Copied out now, since the list goes away with the application on the next line.
    const juce::StringArray savedNames = Names();
    StopApplication();

    StartApplication({bankFile.getFullPathName()});
    // The file given at the start is opened only while the message loop runs, so the test waits
    // for the bank's path before it looks at anything else.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Editor().GetBankPath() == bankFile.getFullPathName(); }));
    // No command has switched to the bank tab since the restart; opening a bank at the start has
    // to do that.
    EXPECT_EQ(application->GetMainClientWindowComponent()->GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_EQ(Names(), savedNames);
    // Sorted by name, Bass is row 0 and Piano row 1, the one written with three zones.
    EXPECT_EQ(Editor().GetBankMultiSamples()[1]->keyZones.size(), 3);
    EXPECT_EQ(Editor().GetBankName(), "Live Set");
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_TRUE(dialogs.shown.empty());
}
} // namespace
// Runs the whole command: the chooser gives the target, the thread compiles behind the overlay,
// and the end of deviceBusy releases the editor. The locked state is checked before the message
// loop runs, the result after it.
TEST_F(BankEditorTest, SaveBankForPluginExportsACompiledBankBehindTheProgressOverlay)
{
    const auto piano = WriteMultiSample("Multisamples/Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("Multisamples/Bass.velkmultisample", "Bass", 2);
    Editor().AddMultiSamples({piano.getFullPathName(), bass.getFullPathName()});
    Editor().GetMetaData().name = "Exported";
    Context().GetSettings().setValue("TempBankCreationFolder", folder.GetFile("bank temp").getFullPathName());
    // The thread exists once an export path was set; its pauses go to 0 before the command runs.
    Editor().SetExportFilePath({});
    auto& thread = *Editor().GetTransferBankThread();
    thread.pauseAfterMultiSampleMs = 0;
    thread.pauseBeforeTransferMs = 0;
    thread.pauseAfterCleanUpMs = 0;
    const juce::File target = folder.GetFile("exports/Exported.velkcompiledbank");
    target.getParentDirectory().createDirectory();
    dialogs.files.push_back({target});

    ASSERT_TRUE(Invoke(CommandId::SaveBankForPlugin));
    ASSERT_NE(Editor().GetProgressComponent(), nullptr);
    EXPECT_TRUE(Editor().GetProgressComponent()->isVisible());
    EXPECT_TRUE(Context().deviceBusy);
    // The overview with its device functions is locked together with the list and comes back when
    // the export ends.
    EXPECT_FALSE(Editor().GetOverview().isEnabled());
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !Context().deviceBusy; }));
    EXPECT_TRUE(Editor().GetOverview().isEnabled());

    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_FALSE(Editor().GetProgressComponent()->isVisible());
    // The thread was made with an empty path, so the path seen here came from the chooser.
    EXPECT_EQ(thread.GetExportFilePath(), target.getFullPathName());
    EXPECT_GT(target.getSize(), 0);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Titles().joinIntoString(", ");
    // Subfolders of the temporary location are counted whatever their names, so nothing the export
    // created there may remain.
    EXPECT_EQ(folder.GetFile("bank temp").getNumberOfChildFiles(juce::File::findDirectories), 0);
}

// The bank is saved and exported under the same typed names. The extensions have to keep the two
// files apart, and the bytes of the bank, taken after its save, must be the same after both
// exports.
TEST_F(BankEditorTest, AnExportNeverTakesTheBanksFileWhateverNameIsTyped)
{
    // The case that lost a bank: both choosers answered with the bank's name and no extension.
    const auto piano = WriteMultiSample("Multisamples/Piano.velkmultisample", "Piano");
    Editor().AddMultiSamples({piano.getFullPathName()});
    Editor().GetMetaData().name = "Demo Bank";
    Context().GetSettings().setValue("TempBankCreationFolder", folder.GetFile("bank temp").getFullPathName());
    Editor().SetExportFilePath({});
    auto& thread = *Editor().GetTransferBankThread();
    thread.pauseAfterMultiSampleMs = 0;
    thread.pauseBeforeTransferMs = 0;
    thread.pauseAfterCleanUpMs = 0;

    // Typed without an extension: the save must add its own, and no file with the bare name may
    // appear.
    dialogs.files.push_back({folder.GetFile("Demo Bank")});
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    const juce::File bankFile = folder.GetFile("Demo Bank.velkbank");
    ASSERT_TRUE(bankFile.existsAsFile());
    EXPECT_FALSE(folder.GetFile("Demo Bank").exists());
    juce::MemoryBlock bankBytes;
    ASSERT_TRUE(bankFile.loadFileAsData(bankBytes));

    struct Case
    {
        const char* typed;
        const char* written;
    };
    // The second case types the bank's own file name. The export's extension is added behind it,
    // not put in place of the old one, so the bank is not the target.
    for(const Case c : {Case{"Demo Bank", "Demo Bank.velkcompiledbank"},
                        Case{"Demo Bank.velkbank", "Demo Bank.velkbank.velkcompiledbank"}})
    {
        SCOPED_TRACE(c.typed);
        dialogs.Reset();
        dialogs.files.push_back({folder.GetFile(c.typed)});
        ASSERT_TRUE(Invoke(CommandId::SaveBankForPlugin));
        ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !Context().deviceBusy; }));
        EXPECT_TRUE(thread.GetLastResult());
        EXPECT_EQ(thread.GetExportFilePath(), folder.GetFile(c.written).getFullPathName());
        EXPECT_GT(folder.GetFile(c.written).getSize(), 0);
        // Neither target exists yet, so no question about replacing a file may come up.
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Titles().joinIntoString(", ");
    }
    juce::MemoryBlock after;
    ASSERT_TRUE(bankFile.loadFileAsData(after));
    EXPECT_EQ(after, bankBytes);
    Editor().DoNewBank();
    // Equal bytes are not the end of it: the bank must also open again without a complaint and
    // with its name and entry.
    Editor().DoOpenBankFile(bankFile);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Titles().joinIntoString(", ");
    EXPECT_EQ(Editor().GetBankName(), "Demo Bank");
    EXPECT_EQ(Names(), juce::StringArray({"Piano"}));

    // Exporting once more under the bare name asks about the compiled bank; "Cancel" starts nothing.
    const juce::File exported = folder.GetFile("Demo Bank.velkcompiledbank");
    const juce::int64 exportedSize = exported.getSize();
    dialogs.Reset();
    dialogs.files.push_back({folder.GetFile("Demo Bank")});
    // Button 1 cancels. The question must name the file with its full extension, since that is the
    // one at risk and not the bare name that was typed.
    dialogs.answers = {1};
    ASSERT_TRUE(Invoke(CommandId::SaveBankForPlugin));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File already exists");
    EXPECT_TRUE(dialogs.shown[0].message.contains("'" + exported.getFullPathName() + "'")) << dialogs.shown[0].message;
    // The launch sets deviceBusy before it returns, so false right after the command means that no
    // export was started.
    EXPECT_FALSE(Context().deviceBusy);
    EXPECT_EQ(exported.getSize(), exportedSize);
}
} // namespace Orvane::Common
