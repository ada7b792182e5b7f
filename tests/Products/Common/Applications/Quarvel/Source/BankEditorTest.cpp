// The bank editor inside the running application: the bank tab and its storage overview, the launch of the bank
// thread and the consolidation of a bank into one folder.
#include "../../../../../core/Object/ObjectTestSupport.h"
#include "API/Client/ZmqContext.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorOverviewComponent.h"
#include "BankEditorSearchableListBox.h"
#include "BankFixtures.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "MultiSampleFileReader.h"
#include "PaintingTestSupport.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "ProgressComponent.h"
#include "QuarvelApplication.h"
#include "QuarvelMainComponent.h"
#include "TemporaryFolder.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "TestInstrument/ProductServiceHandlers.h"
#include "TestSupport.h"
#include "TransferBankThread.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <deque>

// The bank tab inside the running application: bank files, the multisample list, the metadata panel, the
// commands and drops. Multisample files are written by the multisample model and audio fixtures of the tests.
namespace Orvane::Common
{
namespace
{
/** Scripted dialogs that also answer file choosers from a queue and record their titles. */
class BankDialogs : public Testing::ScriptedDialogs
{
public:
    // Notes the call first and answers second, so a chooser that opens without a queued answer
    // still shows up in the record. An empty queue gives an empty list, which the editor takes as
    // a cancelled chooser. One queued entry serves one call, however many files it holds.
    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode, const juce::String& title,
                                        const juce::File& start, const juce::String& patterns) override
    {
        choosers.add(title + " | " + patterns);
        starts.add(start);
        // Has to come before front(), which is undefined on an empty deque.
        if(files.empty())
            return {};
        auto answer = files.front();
        files.pop_front();
        return answer;
    }

    // The titles in the order the dialogs appeared. Comparing the whole list against the expected
    // one catches a missing dialog, an extra one and a wrong order in a single check.
    juce::StringArray Titles() const
    {
        juce::StringArray titles;
        for(const auto& request : shown)
            titles.add(request.title);
        return titles;
    }

    // Also throws away answers and files that nobody asked for, so a leftover from one case cannot
    // answer a dialog of the next. Answers for a new case therefore have to be set after this
    // call, not before it.
    void Reset()
    {
        shown.clear();
        answers.clear();
        files.clear();
        choosers.clear();
        starts.clear();
    }

    // One element per chooser call, taken from the front; the inner array is what the user picks
    // in that one chooser.
    std::deque<juce::Array<juce::File>> files;
    juce::StringArray choosers;
    // Runs parallel to choosers: starts[i] is the folder or file that chooser i was opened with.
    juce::Array<juce::File> starts;
};

using StorageTest::FileSizeLimit;

// Fixture for tests that drive the bank editor of a started application. Tests write real files
// below the temporary folder or put in-memory multisamples straight into the list model, act
// through commands or editor methods, and then compare the list, the recorded dialogs and the
// settings.
class BankEditorTest : public Testing::ApplicationTest
{
protected:
    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 50; }

    void SetUp() override { StartApplication(); }

    // The accessors look everything up again at each call. Some tests stop and start the
    // application, which replaces the editor, so a reference taken before a restart must not be
    // used after it.
    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }
    BankEditorComponent::MultiSampleListModel& Model() { return Editor().GetListModel(); }
    ApplicationContext& Context() { return *application->context; }

    // A multisample file with one zone whose audio lies beside it; its identity is fresh unless given.
    juce::File WriteMultiSample(const juce::String& relativePath, const juce::String& name, int numZones = 1,
                                juce::Uuid uuid = {})
    {
        const juce::File file = folder.GetFile(relativePath);
        // Declared ahead of the multisample, which is given its address, so that it is destroyed
        // after it.
        juce::UndoManager undo;
        MultiSample multisample(&undo);
        multisample.name = name;
        multisample.author = "Tester";
        multisample.uuid = uuid;
        for(int zone = 0; zone < numZones; ++zone)
        {
            // The audio takes its name from the multisample and the zone index: "Bass" with two
            // zones gives Bass0.wav and Bass1.wav beside the multisample file. Two multisamples of
            // the same name in one folder would therefore share and overwrite their audio.
            const juce::File audio = file.getParentDirectory().getChildFile(name + juce::String(zone) + ".wav");
            Testing::AudioFileSpec spec;
            EXPECT_TRUE(Testing::WriteAudioFile(audio, spec));
            KeyZone::Ptr keyZone = multisample.CreateKeyZone();
            // Neighbouring zones get ranges that do not overlap: zone 0 spans keys 0 to 9, zone 1
            // keys 10 to 19. Twelve zones end at key 119; a thirteenth would reach key 129, past
            // the last MIDI key 127.
            keyZone->bottomKey = zone * 10;
            keyZone->topKey = zone * 10 + 9;
            EXPECT_TRUE(keyZone->sample->ReadFromAudioFile(audio, true, false));
            multisample.AddKeyZone(keyZone);
        }
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(multisample.WriteToFile(&Context(), file.getFullPathName()));
        return file;
    }

    // Keeps the order of the list and any repeated names, so comparing the result checks sorting
    // and duplicates as well as content.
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
        // A bare new without an owner: the caller has to hand the pointer to the list model, which
        // takes it over. It is built on the editor's undo manager, as the other entries of its
        // list are.
        auto* multisample = new MultiSample(&Editor().GetUndoManager());
        multisample->name = name;
        for(int zone = 0; zone < numZones; ++zone)
        {
            KeyZone::Ptr keyZone = multisample->CreateKeyZone();
            keyZone->bottomKey = zone;
            keyZone->topKey = zone;
            multisample->AddKeyZone(keyZone);
        }
        // Set by hand because there is no audio to measure; the sorting test compares this figure
        // for the RAM column.
        multisample->ramSizeBytes = ramSize;
        return multisample;
    }

    // Asks the editor the way the command manager does and reads the disabled flag from the
    // answer. The info starts with no flags set, so a command the editor does not describe at all
    // would count as enabled here.
    bool IsEnabled(int commandId)
    {
        juce::ApplicationCommandInfo info(commandId);
        Editor().getCommandInfo(commandId, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }

    // Goes straight to the editor's perform and past the command manager, so the enabled state is
    // not looked at on the way. The result says whether the editor handled the command, not
    // whether its work succeeded.
    bool Invoke(int commandId)
    {
        juce::ApplicationCommandTarget::InvocationInfo info(commandId);
        return Editor().perform(info);
    }

    // Gives the overview a memory-protect device object holding 1 (protected) or 0.
    void SetMemoryProtected(bool on)
    {
        // The value is set before the object is attached, so the overview already finds the wanted
        // state when it starts listening.
        memoryProtect.SetValue(ParameterValue::Int32(on ? 1 : 0), Object::Internal);
        Editor().GetOverview().UpdateListenedObject(&memoryProtect, false);
    }

    // Removes the bank on a test instrument that answers first that it removed it, then that it could not, and
    // checks the message shown for each.
    void ExpectRemovingTheBankOnTheDeviceReportsWhatTheInstrumentAnswered()
    {
        namespace Messages = VelkProtocolMessage::CommonProduct;
        // Shares the API's ZeroMQ context with the client that connects to it below. Identity and
        // product service are installed before that connection, since the client has to be
        // identified to reach the connected state.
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
        // The client goes in before the flag goes up, and at the end the flag goes down before the
        // old client returns. At no moment is the application marked connected while it holds the
        // original client.
        Context().client = std::move(client);
        Context().deviceConnected = true;
        // The remove command needs three things at once: a connection, a bank folder on the device
        // that is larger than 0 bytes, and no memory protection. This line and the ones around it
        // supply them, and the assertion below makes sure they suffice.
        Editor().GetOverview().remoteBankFolderSizeBytes = 1000;
        SetMemoryProtected(false);
        ASSERT_TRUE(IsEnabled(CommandId::RemoveBankOnDevice));

        // One answer of the instrument and the dialog it has to lead to.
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
            // A copy of its own for the handler, which captures it by value and stays installed
            // until the next pass replaces it.
            const auto result = c.result;
            instrument.SetTypedHandler<Messages::RemoveUserBankRequest, Messages::RemoveUserBankResponse>(
                "ProductService", "RemoveUserBank",
                [result](const Messages::RemoveUserBankRequest& request)
                {
                    Messages::RemoveUserBankResponse response;
                    // The length 16 is given explicitly because the id contains zero bytes; built
                    // from the bare literal, the string would end at the first of them. A request
                    // with another id is answered with a failure, so the "removed" case, which
                    // wants the success dialog, also checks the id.
                    const bool userBank =
                        request.bank_uuid() == std::string("Velk\x02\x00\x00\x00\x00\x01\x00\x00\xFF\xFF\xFF\xFF", 16);
                    response.set_result(userBank ? result : VelkProtocolMessage::RESULT_WRONG_PARAMETER);
                    return response;
                });
            // The instrument's count runs on across both cases, so each pass measures from its own
            // start. After the first pass has added its two requests, the second waits for two
            // more on top of them.
            const int before = instrument.CountRequests("ProductService", "PreventActivity");
            dialogs.Reset();
            ASSERT_TRUE(Invoke(CommandId::RemoveBankOnDevice));
            // Fatal on purpose: the lines below index the first dialog.
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].icon, c.icon);
            EXPECT_EQ(dialogs.shown[0].title, c.title);
            EXPECT_EQ(dialogs.shown[0].message, c.message);
            // Activity was prevented and allowed again in either case.
            EXPECT_TRUE(instrument.WaitForRequests("ProductService", "PreventActivity", before + 2));
        }

        Context().deviceConnected = false;
        Context().client = std::move(applicationClient);
    }

    Testing::TemporaryFolder folder;
    BankDialogs dialogs;
    // The range and the object context stand ahead of memoryProtect, which is built from both.
    // Members are created in this order and destroyed in reverse, so moving memoryProtect up would
    // hand it objects that do not exist yet.
    ObjectTest::RangeDescriptor protectRange;
    Orvane::Context objectContext;
    ObjectTest::TestObject memoryProtect{objectContext, "Memory Protect", 1, &protectRange};
};

// Saves a bank, checks the bytes on disk through a separate reader, then moves the folders and
// opens the bank again, so writing and reading are tested apart from each other.
TEST_F(BankEditorTest, ASavedBankReopensEntryForEntryAndStoresPathsRelativeToItsFolder)
{
    const auto piano = WriteMultiSample("Multisamples/Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("Multisamples/Bass.velkmultisample", "Bass", 2);
    const auto choir = WriteMultiSample("Multisamples/Choir.velkmultisample", "Choir");
    Editor().AddMultiSamples({piano.getFullPathName(), bass.getFullPathName(), choir.getFullPathName()});
    // Added as Piano, Bass, Choir, yet listed by name. The stored paths checked further down
    // follow this sorted order.
    ASSERT_EQ(Names(), juce::StringArray({"Bass", "Choir", "Piano"}));
    Editor().GetMetaData().name = "My Bank";
    Editor().GetMetaData().author = "Ann";
    Editor().GetMetaData().notes = "line one\nline two";
    EXPECT_TRUE(Editor().bankChanged);

    const auto bankFile = folder.GetFile("Banks/My Bank.velkbank");
    ASSERT_TRUE(Editor().SaveBankFile(bankFile));
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_EQ(Editor().GetBankPath(), bankFile.getFullPathName());
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), folder.GetFile("Banks").getFullPathName());

    const auto stored = Testing::ReadBankFile(bankFile);
    ASSERT_TRUE(stored.ok);
    // The file carries two payload descriptions in a fixed order: first the general file
    // information, then the bank. The user's notes belong to the bank record, and the notes of the
    // general record stay empty.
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
    // Paths are stored relative to the folder of the bank file. From Banks to Multisamples that
    // means one step up, hence "../Multisamples/Bass.velkmultisample", which still holds when both
    // folders move together.
    EXPECT_EQ(stored.bank.multisample_file_path(0), "../Multisamples/Bass.velkmultisample");
    EXPECT_EQ(stored.bank.multisample_file_path(2), "../Multisamples/Piano.velkmultisample");

    // The bank and its multisamples moved together stay readable.
    const auto moved = folder.GetFile("moved");
    moved.createDirectory();
    ASSERT_TRUE(folder.GetFile("Banks").moveFileTo(moved.getChildFile("Banks")));
    ASSERT_TRUE(folder.GetFile("Multisamples").moveFileTo(moved.getChildFile("Multisamples")));
    // Empties the editor so that what is checked next can come from the file alone. The bank was
    // just saved, so no question about unsaved changes appears; the empty dialog list at the end
    // confirms it.
    Editor().DoNewBank();
    EXPECT_EQ(Editor().GetBankPath(), "");
    EXPECT_TRUE(Names().isEmpty());

    const auto movedBank = moved.getChildFile("Banks/My Bank.velkbank");
    Editor().DoOpenBankFile(movedBank);
    EXPECT_EQ(Names(), juce::StringArray({"Bass", "Choir", "Piano"}));
    // Index 0 is Bass, the one multisample written with two zones.
    EXPECT_EQ(Editor().GetBankMultiSamples()[0]->keyZones.size(), 2);
    EXPECT_GT(Editor().GetBankMultiSamples()[0]->storageSizeBytes, 0);
    EXPECT_EQ(Editor().GetBankName(), "My Bank");
    EXPECT_EQ(Editor().GetBankAuthor(), "Ann");
    EXPECT_EQ(Editor().GetBankNotes(), "line one\nline two");
    EXPECT_EQ(Editor().GetBankPath(), movedBank.getFullPathName());
    EXPECT_FALSE(Editor().bankChanged);
    // Opening fills the list and the metadata without leaving a step, so the user cannot undo back
    // into the previous bank.
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Runs one bank file per case through the open path, with the entries that need a decision
// answered by script.
TEST_F(BankEditorTest, ReadingABankHandlesConvertedMissingUnreadableAndDuplicateEntries)
{
    const auto piano = WriteMultiSample("lib/Banks/Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("lib/elsewhere/Bass.velkmultisample", "Bass");
    const auto junk = folder.GetFile("lib/junk.velkmultisample");
    junk.replaceWithText("not a multisample");
    const std::string pianoPath = "Banks/Piano.velkmultisample";

    // answers holds the button index pressed in each dialog in turn. In "Missing File" 1 locates
    // the file, 2 skips it and 3 cancels the whole open; in "Duplicate UUID" 0 skips. chosen is
    // what the locate chooser returns, and hasFile is false where the open was given up and the
    // editor keeps neither path nor name.
    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        std::deque<int> answers;
        juce::Array<juce::File> chosen;
        juce::StringArray names;
        bool dirty;
        juce::StringArray titles;
        juce::String lastMessage;
        bool hasFile;
    };
    // Entries that are dropped, whether unreadable, duplicate or skipped, leave the bank marked as
    // changed, because the list no longer matches the file. Converting a Windows path or locating
    // a missing file does not mark it. The absolute path "D:\Banks\Piano.velkmultisample" is found
    // as Banks/Piano.velkmultisample beside the bank, without any dialog. Cancelling the locate
    // case also drops Piano, although it stood first in the file.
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
        // Cleared by hand because several cases end with a changed bank, and a new bank would then
        // ask about unsaved changes.
        Editor().bankChanged = false;
        Editor().DoNewBank();
        // After the new bank and before the answers are set, since it empties the answer queue.
        dialogs.Reset();
        // The same file is rewritten for each case. It lies in lib, so relative entries such as
        // "Banks/Piano.velkmultisample" resolve there.
        const auto bankFile = folder.GetFile("lib/case.velkbank");
        ASSERT_TRUE(Testing::WriteBankFile(bankFile, c.paths, "Stored"));
        dialogs.answers = c.answers;
        if(!c.chosen.isEmpty())
            dialogs.files.push_back(c.chosen);

        Editor().DoOpenBankFile(bankFile);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(Editor().bankChanged, c.dirty);
        EXPECT_EQ(dialogs.Titles(), c.titles);
        // The title check above does not stop the test when it fails, so the emptiness test keeps
        // back() from being called on an empty list.
        if(c.lastMessage.isNotEmpty() && !dialogs.shown.empty())
        {
            EXPECT_EQ(dialogs.shown.back().message, c.lastMessage);
        }
        EXPECT_EQ(Editor().GetBankPath(), c.hasFile ? bankFile.getFullPathName() : juce::String());
        EXPECT_EQ(Editor().GetBankName(), c.hasFile ? "Stored" : "");
    }
}

// Puts two telling entries just behind the limit: reading the 4001st would bring Piano into the
// list, and reading the 4002nd would open a "Missing File" dialog. Neither may happen.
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
    // The message has one line per removed entry, so its line count shows how many of the 4002
    // stored paths were tried.
    EXPECT_EQ(juce::StringArray::fromLines(dialogs.shown[0].message).size(), 4000);
}

// Opens a good bank once and then tries to open a damaged file over it in each case. Nothing is
// reset in between, so damage done by one case would also show in the ones after it.
TEST_F(BankEditorTest, AnUnreadableBankFileLeavesTheOpenBankUnchanged)
{
    const auto piano = WriteMultiSample("Piano.velkmultisample", "Piano");
    const auto good = folder.GetFile("good.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(good, {"Piano.velkmultisample"}, "Good"));
    Editor().DoOpenBankFile(good);
    ASSERT_EQ(Names(), juce::StringArray({"Piano"}));

    // A record that parses properly, for the cases in which the wrapping around it is wrong
    // instead.
    VelkQuarvel::MultiSampleBank message;
    message.set_name("Other");
    juce::MemoryBlock goodBytes;
    good.loadFileAsData(goodBytes);
    // write creates the damaged file at the path it is given. It runs inside the loop, after
    // goodBytes has been filled, which the lambdas hold by reference.
    struct Case
    {
        const char* name;
        std::function<void(const juce::File&)> write;
        bool reported; // shows "Unable to read file"
    };
    // Nearly every case here ends in the "File Error" dialog. The exception is the bank payload of
    // version 1, where the open bank also stays but no dialog is shown. The header case keeps the
    // first 12 bytes of a good file.
    const Case cases[] = {
        {"text file", [](const juce::File& f) { f.replaceWithText("hello"); }, true},
        {"another product", [&](const juce::File& f) { Testing::WriteBankFile(f, message, 0, "Other"); }, true},
        {"cut inside the header", [&](const juce::File& f) { f.replaceWithData(goodBytes.getData(), 12); }, true},
        {"bank payload version 1", [&](const juce::File& f) { Testing::WriteBankFile(f, message, 1); }, false},
        // Records that do not parse; their fields were used all the same, text that is not UTF-8 included.
        {"path of a lone lead byte and 4,000 letters",
         [&](const juce::File& f)
         {
             // One lead byte and 4000 letters make 4001 bytes. The two length bytes below encode
             // that as 33 + 31 * 128 = 4001, so a change to the number of letters needs new length
             // bytes too.
             const std::string path = "\xF0" + std::string(4000, 'A');
             std::string record = "\x22\xA1\x1F" + path; // field 4, 4001 bytes
             Testing::WriteSingleItemFileBytes(f, "MultiSampleBank", 0, record);
         },
         true},
        {"name cut inside a character",
         [&](const juce::File& f)
         {
             // The literal is split because a hex escape takes in all the hex digits that follow
             // it: written in one piece, \x03Ab would be read as a single escape. The length 3
             // covers A, b and a lead byte whose second byte is missing.
             Testing::WriteSingleItemFileBytes(f, "MultiSampleBank", 0,
                                               "\x0A\x03"
                                               "Ab\xC3");
         },
         true},
        {"notes in Latin-1",
         [&](const juce::File& f)
         {
             // Split for the same reason, as C, a and f are hex digits too. The length 4 is right,
             // so the one thing wrong with the text is its last byte, which is not valid UTF-8 on
             // its own.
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
        // A folder of its own, different from that of the good bank, so that the check of the
        // remembered folder below can tell the two apart.
        const auto bad = folder.GetFile("bad/bad.velkbank");
        bad.getParentDirectory().createDirectory();
        c.write(bad);
        Editor().DoOpenBankFile(bad);
        EXPECT_EQ(Names(), juce::StringArray({"Piano"}));
        EXPECT_EQ(Editor().GetBankName(), "Good");
        EXPECT_EQ(Editor().GetBankPath(), good.getFullPathName());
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
        // The folder is remembered even though the open failed. A failed save and a cancelled
        // open, tested elsewhere, leave the setting alone.
        EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), bad.getParentDirectory().getFullPathName());
    }
}

// Copies keep their bytes and change nothing but the extension, so the test shows that the content
// decides what a document is.
TEST_F(BankEditorTest, ADocumentOfTheOtherKindUnderEitherExtensionIsRefusedAndRealOnesStillOpen)
{
    const auto piano = WriteMultiSample("Piano.velkmultisample", "Piano");
    const auto bank = folder.GetFile("Set.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(bank, {"Piano.velkmultisample"}, "Set"));
    const auto bankAsMultiSample = folder.GetFile("Renamed/Set.velkmultisample");
    const auto multiSampleAsBank = folder.GetFile("Renamed/Piano.velkbank");
    ASSERT_TRUE(bankAsMultiSample.getParentDirectory().createDirectory());
    ASSERT_TRUE(bank.copyFileTo(bankAsMultiSample));
    ASSERT_TRUE(piano.copyFileTo(multiSampleAsBank));
    // The multisample editor of the same window; multiSample refers to the one object it edits,
    // which later opens fill anew.
    auto& multiSampleEditor = *application->GetMainClientWindowComponent()->GetMultiSampleEditor();
    auto& multiSample = multiSampleEditor.GetMultiSample();

    // The real documents open, each in its editor.
    Editor().DoOpenBankFile(bank);
    EXPECT_EQ(Names(), juce::StringArray({"Piano"}));
    EXPECT_EQ(Editor().GetBankName(), "Set");
    multiSampleEditor.DoOpenMultisampleFile(piano);
    EXPECT_EQ(multiSample.name.get(), "Piano");
    EXPECT_EQ(multiSample.keyZones.size(), 1);
    EXPECT_TRUE(dialogs.shown.empty());

    // The renamed ones are refused with the message unreadable files get; the open bank stays.
    Editor().DoOpenBankFile(multiSampleAsBank);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_EQ(dialogs.shown[0].message, "Unable to read file '" + multiSampleAsBank.getFullPathName() + "'");
    EXPECT_EQ(Names(), juce::StringArray({"Piano"}));
    EXPECT_EQ(Editor().GetBankName(), "Set");
    EXPECT_EQ(Editor().GetBankPath(), bank.getFullPathName());

    dialogs.Reset();
    multiSampleEditor.DoOpenMultisampleFile(bankAsMultiSample);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_EQ(dialogs.shown[0].message, "Unable to read file '" + bankAsMultiSample.getFullPathName() + "'");
    // Here the two editors differ. The bank editor keeps its open document after a refusal, while
    // the multisample editor ends without a path, although Piano was open before.
    EXPECT_NE(multiSample.name.get(), "Set");
    EXPECT_EQ(multiSampleEditor.GetMultiSamplePath(), "");

    // A bank that lists a bank as one of its multisamples drops that entry as unreadable.
    const auto listing = folder.GetFile("Listing.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(listing, {"Piano.velkmultisample", "Renamed/Set.velkmultisample"}, "Listing"));
    dialogs.Reset();
    Editor().DoOpenBankFile(listing);
    // Inside a bank the refusal costs one entry, not the whole open: Piano still loads and the
    // misnamed file is named in the dialog.
    EXPECT_EQ(Names(), juce::StringArray({"Piano"}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message,
              "Failed to load multisample file '" + bankAsMultiSample.getFullPathName() + "'");
}

// Plants a leftover by hand instead of killing a process, then checks that an ordinary save clears
// it away.
TEST_F(BankEditorTest, TheNextSaveRemovesTheTemporaryFileAKilledSaveLeftBesideTheBank)
{
    const auto bank = folder.GetFile("My Bank.velkbank");
    const auto stale = folder.GetFile(".My Bank.velkbank.tmp-31337-0-2718281828");
    ASSERT_TRUE(stale.replaceWithText("half a bank"));
    // Dated two hours back, so that it cannot pass for a file that a save in progress is still
    // writing.
    ASSERT_TRUE(stale.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(2)));

    ASSERT_TRUE(Editor().SaveBankFile(bank));
    EXPECT_TRUE(bank.existsAsFile());
    EXPECT_FALSE(stale.exists());
    // This count leaves hidden files out, and on Linux and macOS a name with a leading dot is
    // hidden. The stale file is therefore checked by itself above, and the 1 stands for the bank.
    EXPECT_EQ(bank.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories |
                                                              juce::File::ignoreHiddenFiles),
              1);
}

// Saves once for real, changes the bank and then makes the second save fail, so there is an old
// file whose bytes can be compared.
TEST_F(BankEditorTest, AFailedSaveKeepsTheOldFileAndTheBankModified)
{
    const auto piano = WriteMultiSample("Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("Bass.velkmultisample", "Bass");
    Editor().AddMultiSamples({piano.getFullPathName()});
    const auto bankFile = folder.GetFile("Banks/b.velkbank");
    ASSERT_TRUE(Editor().SaveBankFile(bankFile));
    juce::MemoryBlock before;
    ASSERT_TRUE(bankFile.loadFileAsData(before));
    // The good save stored its own folder here. A made-up value in its place makes it visible if
    // the failing save writes the setting.
    Context().GetSettings().setValue("LastUsedBankFolder", "/elsewhere");

    Editor().AddMultiSamples({bass.getFullPathName()});
    ASSERT_TRUE(Editor().bankChanged);
    // Starts as true so that only a real false from the save satisfies the check below.
    bool saved = true;
    {
        // Lets no file grow past 16 bytes, which is less than a bank needs. The block ends the
        // limit before the test goes on with its own file work.
        FileSizeLimit limit(16);
        saved = Editor().SaveBankFile(bankFile);
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(Editor().bankChanged);
    juce::MemoryBlock after;
    ASSERT_TRUE(bankFile.loadFileAsData(after));
    EXPECT_EQ(after, before);
    // findFiles without the hidden-file flag counts hidden files as well, so 1 also rules out a
    // temporary file left beside the bank.
    EXPECT_EQ(bankFile.getParentDirectory().findChildFiles(juce::File::findFiles, false).size(), 1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_EQ(dialogs.shown[0].message, "Failed to create file at\n'" + bankFile.getFullPathName() + "'");
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), "/elsewhere");
}

// Walks through three saves of one bank: without a name, with a name that needs cleaning, and with
// a file already known.
TEST_F(BankEditorTest, SaveAsksForANameOnlyWhenItNeedsAFileDialog)
{
    // A new bank has no file: "Save Bank..." asks for the name first and offers no dialog without one.
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    EXPECT_EQ(dialogs.Titles(), juce::StringArray({"Bank Name"}));
    EXPECT_EQ(dialogs.shown[0].message, "Please enter a bank name before saving");
    EXPECT_TRUE(dialogs.choosers.isEmpty());
    // After the message the name field is opened for typing, so the user can enter the name at
    // once.
    EXPECT_TRUE(Editor().GetMetaData().nameField.isBeingEdited());
    // The argument true discards what the open editor holds, so the name stays unset until the
    // next line sets it.
    Editor().GetMetaData().nameField.hideEditor(true);

    Editor().GetMetaData().name = "Drums: <Live>";
    Context().GetSettings().setValue("LastUsedBankFolder", folder.GetFolder().getFullPathName());
    dialogs.Reset();
    // The scripted user answers with the raw name, characters included that many file systems
    // refuse. The saved file has to come out clean all the same, not just the suggestion.
    dialogs.files.push_back({folder.GetFile("Drums: <Live>.velkbank")});
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select File Name for Bank | *.velkbank"}));
    // The suggestion joins the remembered folder and the cleaned name: "Drums: <Live>" loses the
    // colon and the angle brackets and becomes "Drums Live.velkbank".
    EXPECT_EQ(dialogs.starts[0], folder.GetFile("Drums Live.velkbank"));
    const auto sanitized = folder.GetFile("Drums Live.velkbank");
    EXPECT_TRUE(sanitized.existsAsFile());
    EXPECT_EQ(Editor().GetBankPath(), sanitized.getFullPathName());

    // With a file, a plain save needs neither the name nor a dialog.
    Editor().GetMetaData().name = "";
    dialogs.Reset();
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(dialogs.choosers.isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_EQ(Testing::ReadBankFile(sanitized).bank.name(), "");
}

// Checks all the commands in each state, the disabled ones too, and then repeats the check with
// the application busy, which has to switch every one of them off.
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
    // Enabled in each case of the table as long as the application is not busy. The limit of 4000
    // multisamples, which switches the adding commands off, has its own test.
    const juce::Array<int> always = {C::NewBank,
                                     C::OpenBank,
                                     C::SaveBank,
                                     C::SaveBankAs,
                                     C::ConsolidateBankFiles,
                                     C::AddMultisamples,
                                     C::ImportAudioFilesAsMultisamples};
    // selected counts rows from the top, folderSize is the size of the bank folder on the device,
    // and alsoEnabled lists what the state adds to the commands above. Anything in neither list
    // has to be disabled.
    struct Case
    {
        const char* name;
        bool filled, busy, connected, memoryProtected;
        int selected;
        int64_t folderSize;
        juce::Array<int> alsoEnabled;
    };
    // The rows differ in little, so a failure points to one condition. Editing needs exactly one
    // selected row, removing at least one. Sending needs a filled bank and a connection, removing
    // on the device a folder size above 0, and memory protection takes both device commands away.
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
        // Filled cases leave the bank changed; cleared here so that the new bank is made without a
        // question.
        Editor().bankChanged = false;
        Editor().DoNewBank();
        if(c.filled)
            Editor().AddMultiSamples({a.getFullPathName(), b.getFullPathName()});
        // Lets the table take over the new list before rows are selected in it.
        Testing::RunPendingMessages();
        Editor().GetTable().deselectAllRows();
        // The last argument false keeps the rows selected so far, so the loop builds up a
        // selection. With true, as used further down, each call would start a new one.
        for(int row = 0; row < c.selected; ++row)
            Editor().GetTable().selectRow(row, false, false);
        Context().deviceConnected = c.connected;
        SetMemoryProtected(c.memoryProtected);
        Editor().GetOverview().remoteBankFolderSizeBytes = c.folderSize;

        for(int id : all)
            EXPECT_EQ(IsEnabled(id), always.contains(id) || c.alsoEnabled.contains(id)) << "command " << id;
        Context().deviceBusy = true;
        for(int id : all)
            EXPECT_FALSE(IsEnabled(id)) << "busy, command " << id;
        Context().deviceBusy = false;
    }
    // The flag was raised by hand without a connected client behind it, so it is taken back before
    // the test goes on.
    Context().deviceConnected = false;

    Editor().GetTable().selectRow(0, false, true);
    Editor().GetTable().selectRow(1, false, false);
    // The menu text follows the number of selected rows: two rows give the plural and one the
    // singular.
    juce::ApplicationCommandInfo info(C::RemoveSelectedMultisample);
    Editor().getCommandInfo(C::RemoveSelectedMultisample, info);
    EXPECT_EQ(info.shortName, "Remove Selected Multisamples");
    Editor().GetTable().selectRow(0, false, true);
    Editor().getCommandInfo(C::RemoveSelectedMultisample, info);
    EXPECT_EQ(info.shortName, "Remove Selected Multisample");
}

// Tests the question asked while dragging and the drop itself separately, since the editor has to
// refuse in both places.
TEST_F(BankEditorTest, AcceptsOneBankFileOrOnlyExistingMultisampleFiles)
{
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    // The extension is in mixed case on purpose: matching must not depend on it.
    const auto b = WriteMultiSample("B.VelkMultiSample", "B");
    const auto bank = folder.GetFile("x.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(bank, std::vector<std::string>{}));
    const auto other = folder.GetFile("notes.txt");
    other.replaceWithText("x");
    // A folder with the right extension, to show that the name alone does not make an entry
    // acceptable.
    folder.GetFile("dir.velkmultisample").createDirectory();
    const auto path = [](const juce::File& f) { return f.getFullPathName(); };

    // hover is what the editor reports after a drag move and is not the same as acceptance. A
    // single bank file gives 0, while the other lists give 2 whether they are taken or refused.
    // Leaving the editor has to bring the value back to 0.
    struct Case
    {
        const char* name;
        juce::StringArray files;
        bool accepted;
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
    // Calls the drop directly, although the drag was already refused, so the drop's own busy check
    // is tested too.
    Editor().filesDropped({path(a)}, 0, 0);
    EXPECT_TRUE(Names().isEmpty());
    Context().deviceBusy = false;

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
    dialogs.answers = {0};
    Editor().filesDropped({path(bank)}, 0, 0);
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_EQ(Editor().GetBankPath(), path(bank));
}

// Places one new entry into a list that is already in order and checks the index it gets, for
// several columns and both directions.
TEST_F(BankEditorTest, SortedInsertionFollowsTheSortColumn)
{
    struct Entry
    {
        juce::String name;
        int zones;
        int64_t ram;
    };
    // list has to be given in the order the column and direction imply, because its entries are
    // added as they stand. index is the place AddSorted must choose for the added one.
    struct Case
    {
        const char* name;
        int column; // 0: no sorted column
        bool forwards;
        std::vector<Entry> list;
        Entry added;
        int index;
    };
    // An equal name goes behind the existing one: C into A, C, E gives index 2. Names compare by
    // character code, so C goes between B and a, at index 1. Backwards the same rule runs from the
    // other end: D into E, C, A gives 1. Columns 1, 4 and 5 sort by name, number of zones and RAM
    // size.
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
        // Set while the list is still empty, so there is nothing for it to rearrange.
        header.setSortColumnId(c.column, c.forwards);
        // Added to the array directly, past the sorted insertion under test.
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
    // Column 7 holds the notes and leaves the order alone. Column 4 then sorts by zones, 1, 2, 3,
    // which gives c, b, A, and column 1 sorts by name again.
    Model().sortOrderChanged(7, true);
    EXPECT_EQ(Names(), juce::StringArray({"b", "A", "c"}));
    Model().sortOrderChanged(4, true);
    EXPECT_EQ(Names(), juce::StringArray({"c", "b", "A"}));
    Model().sortOrderChanged(1, true);
    EXPECT_EQ(Names(), juce::StringArray({"A", "b", "c"}));
    // The list has rows 0 to 2, so row 3 yields an empty text instead of reaching past the end.
    // Row 0 is now A, the entry with 3 zones.
    EXPECT_EQ(Model().CellText(3, 1), "");
    EXPECT_EQ(Model().CellText(0, 4), "3");
}

// Follows one list through add, undo, redo, remove and undo again, with the sort direction turned
// round in between.
TEST_F(BankEditorTest, AddingAndRemovingAreUndoableStepsThatKeepTheSortOrder)
{
    const auto c = WriteMultiSample("C.velkmultisample", "C");
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    const auto b = WriteMultiSample("B.velkmultisample", "B");
    const auto junk = folder.GetFile("junk.velkmultisample");
    junk.replaceWithText("junk");
    auto& undo = Editor().GetUndoManager();

    // The unreadable file stands second, so the two behind it show that the addition goes on after
    // a failure.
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

    // Cleared to see what undo does to it: taking back an addition leaves the flag as it is, while
    // undoing a metadata edit, tested further down, sets it.
    Editor().bankChanged = false;
    // One undo removes all three, so the addition was a single step, and the repeated addition
    // before it left no step of its own.
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(Names(), juce::StringArray({"A", "B", "C"}));
    EXPECT_EQ(Editor().GetBankMultiSamples()[0]->name.get(), "A");

    // The redo changed the list; the table has to catch up before its rows can be selected.
    Testing::RunPendingMessages();
    Editor().GetTable().selectRow(0, false, true);
    Editor().GetTable().selectRow(2, false, false);
    ASSERT_TRUE(Invoke(CommandId::RemoveSelectedMultisample));
    EXPECT_EQ(Names(), juce::StringArray({"B"}));
    EXPECT_EQ(undo.getUndoDescription(), "Delete Multisamples");
    EXPECT_TRUE(Editor().bankChanged);

    // Put back at their sorted places, not their old rows.
    auto& header = Editor().GetTable().getHeader();
    // Turned round while A and C are out of the list. Undo then has to build C, B, A, whereas
    // their old rows 0 and 2 would have given A, B, C.
    header.setSortColumnId(1, false);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(Names(), juce::StringArray({"C", "B", "A"}));
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(Names(), juce::StringArray({"B"}));

    Testing::RunPendingMessages();
    Editor().GetTable().selectRow(0, false, true);
    ASSERT_TRUE(Invoke(CommandId::RemoveSelectedMultisample));
    EXPECT_EQ(undo.getUndoDescription(), "Delete Multisample");
}

// Three of the four files carry one and the same identity; C has its own. The answers then lead
// through skipping, a rewrite that fails and a rewrite that works.
TEST_F(BankEditorTest, DuplicateIdentitiesWhileAddingAreSkippedOrGivenANewOne)
{
    // A default-constructed juce::Uuid is a fresh random one, not the null id.
    const juce::Uuid shared;
    const auto a = WriteMultiSample("A.velkmultisample", "A", 1, shared);
    const auto b = WriteMultiSample("B.velkmultisample", "B", 1, shared);
    const auto c = WriteMultiSample("C.velkmultisample", "C");
    const auto d = WriteMultiSample("D.velkmultisample", "D", 1, shared);

    // Skip leaves the second one out.
    dialogs.answers = {0};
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
        // Half the size of the file is too little for any rewrite of it. Reading is not affected,
        // so C, which needs no rewrite, can still be added under the limit.
        FileSizeLimit limit(static_cast<rlim_t>(before.getSize() / 2));
        Editor().AddMultiSamples({c.getFullPathName(), b.getFullPathName()});
    }
    EXPECT_EQ(Names(), juce::StringArray({"A", "C"}));
    // Three dialogs in a row: the question, the writer's own error, and at the end the summary of
    // what was left out.
    EXPECT_EQ(dialogs.Titles(),
              juce::StringArray({"Duplicate UUID", "File Error", "Some multisamples were not added:"}));
    EXPECT_EQ(dialogs.shown.back().message,
              "Failed to write multisample file with new UUID at '" + b.getFullPathName() + "'");
    juce::MemoryBlock after;
    b.loadFileAsData(after);
    // The failed rewrite must not cost the user the file, so its bytes are compared with those
    // from before.
    EXPECT_EQ(after, before);

    // Modify that succeeds rewrites the file with a new identity.
    dialogs.Reset();
    dialogs.answers = {1};
    Editor().AddMultiSamples({d.getFullPathName()});
    EXPECT_EQ(Names(), juce::StringArray({"A", "C", "D"}));
    // Reads the file again into a separate object, to see what is on disk and not what the editor
    // holds.
    juce::UndoManager undo;
    MultiSample reread(&undo);
    juce::File dFile = d;
    juce::StringArray searched;
    ASSERT_TRUE(application->ReadMultisample(&reread, dFile, searched, false, nullptr, nullptr));
    EXPECT_NE(reread.uuid, shared);
    // List and file have to agree on the new identity. Index 2 is D, the last of A, C, D.
    EXPECT_EQ(reread.uuid, Editor().GetBankMultiSamples()[2]->uuid);
}

// Fills the list up to two places below the limit and then offers three files: 3998 + 3 would be
// 4001, so one of them has to stay out.
TEST_F(BankEditorTest, ABankNeverHoldsMoreThan4000Multisamples)
{
    // In-memory entries put straight into the array, which spares the test thousands of files.
    for(int i = 0; i < 3998; ++i)
        Model().multisamples.add(MakeInMemory("x"));
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    const auto b = WriteMultiSample("B.velkmultisample", "B");
    const auto c = WriteMultiSample("C.velkmultisample", "C");
    EXPECT_TRUE(IsEnabled(CommandId::AddMultisamples));

    Editor().AddMultiSamples({a.getFullPathName(), b.getFullPathName(), c.getFullPathName()});
    EXPECT_EQ(Model().multisamples.size(), 4000);
    EXPECT_FALSE(IsEnabled(CommandId::AddMultisamples));
    EXPECT_FALSE(IsEnabled(CommandId::ImportAudioFilesAsMultisamples));

    // With the list full, both ways of adding a file have to leave it unchanged.
    Editor().AddMultiSamples({c.getFullPathName()});
    Editor().AddSavedMultiSample(c);
    EXPECT_EQ(Model().multisamples.size(), 4000);
}

// AddSavedMultiSample behaves unlike an ordinary addition: it appends at the end without sorting
// and records no undo step, but it does mark the bank as changed.
TEST_F(BankEditorTest, ASavedMultisampleIsAppendedUnsortedOnce)
{
    const auto b = WriteMultiSample("B.velkmultisample", "B");
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    Editor().AddMultiSamples({b.getFullPathName()});
    Editor().bankChanged = false;
    Editor().AddSavedMultiSample(a);
    // The second call names the same file and the third a missing one; neither may add an entry.
    Editor().AddSavedMultiSample(a);
    Editor().AddSavedMultiSample(folder.GetFile("gone.velkmultisample"));
    EXPECT_EQ(Names(), juce::StringArray({"B", "A"}));
    EXPECT_TRUE(Editor().bankChanged);
    // Index 1 is the appended one. A size above 0 shows that its file was really read.
    EXPECT_GT(Editor().GetBankMultiSamples()[1]->storageSizeBytes, 0);

    // Reading it left no step in the bank's history: undo takes back the earlier addition only.
    EXPECT_EQ(Editor().GetUndoManager().getUndoDescription(), "Add Multisample");
    // Undo takes B away and leaves A, which came in without a step.
    ASSERT_TRUE(Editor().GetUndoManager().undo());
    EXPECT_EQ(Names(), juce::StringArray({"A"}));
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());
}

// Traces one typed word through the list: the letters add up until the pause is long enough, and
// then typing starts afresh.
TEST_F(BankEditorTest, TypingSelectsTheFirstNameBeginningWithTheTypedLetters)
{
    for(const auto* name : {"  apple", "Banana", "berry", "cherry"})
        Model().multisamples.add(MakeInMemory(name));
    // Entries added straight to the array do not tell the table, so the update is asked for by
    // hand and run before any key is sent.
    Model().triggerAsyncUpdate();
    Testing::RunPendingMessages();
    auto& table = Editor().GetTable();
    // Short, so that the wait for the typed text to expire takes little time.
    table.typeAheadResetMs = 30;
    const auto typed = [](juce::juce_wchar character) { return juce::KeyPress(character, {}, character); };

    // The letter b selects Banana in row 1. With E the text is "bE", which fits berry in row 2 and
    // no longer Banana. Case plays no part in the match.
    EXPECT_TRUE(table.keyPressed(typed('b')));
    EXPECT_EQ(table.getSelectedRow(), 1);
    EXPECT_TRUE(table.keyPressed(typed('E')));
    EXPECT_EQ(table.getSelectedRow(), 2);
    EXPECT_EQ(table.getNumSelectedRows(), 1);

    // A key outside the name characters moves the selection as the table does and keeps the typed text.
    table.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(table.getSelectedRow(), 3);
    EXPECT_EQ(table.GetTypedText(), "bE");

    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return table.GetTypedText().isEmpty(); }, 2000));
    // The text has expired, so A starts a new word. It finds "  apple" in row 0, which means that
    // leading spaces in a name are skipped.
    EXPECT_TRUE(table.keyPressed(typed('A')));
    EXPECT_EQ(table.getSelectedRow(), 0);
}

// Makes three changes in a row, waits for the single delayed write and then checks across two
// restarts what is read back.
TEST_F(BankEditorTest, TheColumnLayoutIsWrittenOnceTheDelayAfterTheLastChange)
{
    Editor().columnLayoutSaveDelayMs = 40;
    // A slow start may already have saved the layout the window's first fit gave.
    Context().GetSettings().removeValue("BankListBox");
    auto& header = Editor().GetTable().getHeader();
    header.moveColumn(7, 0);
    header.setColumnWidth(1, 300);
    header.setSortColumnId(4, false);
    // The message loop has not run since the changes, so the delayed write cannot have happened
    // yet. The fallback "(none)" tells a missing value from an empty one.
    EXPECT_EQ(Context().GetSettings().getValue("BankListBox", "(none)"), "(none)");
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Context().GetSettings().containsKey("BankListBox"); }));
    // The stored text is the layout after the last of the three changes, not after the first.
    EXPECT_EQ(Context().GetSettings().getValue("BankListBox"), header.toString());

    // The next start restores order and sorting (stretch-to-fit then fits the widths to the window); an
    // unreadable value leaves the built-in layout.
    StopApplication();
    StartApplication();
    // A new reference, because the earlier header went away with the stopped application.
    auto& reopened = Editor().GetTable().getHeader();
    // The argument false counts hidden columns too, so the index is the place in the full column
    // order.
    EXPECT_EQ(reopened.getColumnIdOfIndex(0, false), 7);
    EXPECT_EQ(reopened.getSortColumnId(), 4);
    EXPECT_FALSE(reopened.isSortedForwards());
    Context().GetSettings().setValue("BankListBox", "not a layout");
    StopApplication();
    StartApplication();
    // The built-in layout runs from column 1 in the first place to column 7 in the seventh, sorted
    // by column 1.
    auto& restored = Editor().GetTable().getHeader();
    EXPECT_EQ(restored.getColumnIdOfIndex(0, false), 1);
    EXPECT_EQ(restored.getColumnIdOfIndex(6, false), 7);
    EXPECT_EQ(restored.getSortColumnId(), 1);
}

// Types into the real text editors, so the filters and length limits of the fields are tested and
// not just their setters.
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
    // Name keeps 24 characters, so the 25th letter is dropped, and notes keep 2048 of 2049. The
    // author field loses the tab and the accented letter but keeps the space. Notes keep their
    // line break. The accented text goes through CharPointer_UTF8 because a plain char literal is
    // not decoded as UTF-8 by juce::String.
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
        Editor().bankChanged = false;
        c.field->showEditor();
        auto* textEditor = c.field->getCurrentTextEditor();
        ASSERT_NE(textEditor, nullptr);
        // Selecting everything first makes the typed text replace the old content, which matters
        // for the second notes case.
        textEditor->selectAll();
        textEditor->insertTextAtCaret(c.typed);
        // Saving commits the edit in progress first.
        Editor().DoSaveBank(false);
        EXPECT_FALSE(c.field->isBeingEdited());
        EXPECT_EQ(c.field->getText(), c.kept);
        EXPECT_TRUE(Editor().bankChanged);
    }
    EXPECT_EQ(Editor().GetBankName(), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(Editor().GetBankAuthor(), "Ab c");

    // Undo restores the previous value and still marks the bank changed.
    auto& undo = Editor().GetUndoManager();
    Editor().bankChanged = false;
    // The notes were edited twice, so it takes two steps back, past the long text and past
    // "one\ntwo", to reach the empty field.
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(Editor().GetBankNotes(), "");
    EXPECT_TRUE(Editor().bankChanged);

    // A new bank takes the default author; clearing again to the same author records nothing.
    Context().GetSettings().setValue("DefaultAuthorName", "Ann");
    // The undo left the bank changed, so the new bank asks first; 0 lets it go on.
    dialogs.answers = {0};
    Editor().DoNewBank();
    EXPECT_EQ(Editor().GetBankAuthor(), "Ann");
    EXPECT_EQ(Editor().GetBankName(), "");
    EXPECT_FALSE(Editor().bankChanged);
    // Name and notes are already empty and the author is already Ann, so clearing changes no value
    // and leaves nothing to undo.
    meta.Clear("Ann");
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(Editor().bankChanged);
}

// Refuses both actions first, then agrees but cancels the chooser, and finally goes all the way
// through.
TEST_F(BankEditorTest, NewAndOpenAskBeforeDroppingChangesAndCancelKeepsEverything)
{
    const auto a = WriteMultiSample("A.velkmultisample", "A");
    const auto bank = folder.GetFile("Banks/x.velkbank");
    ASSERT_TRUE(Testing::WriteBankFile(bank, std::vector<std::string>{}));
    Editor().AddMultiSamples({a.getFullPathName()});
    Context().GetSettings().setValue("LastUsedBankFolder", "/before");

    // Two answers, one for the question of the new bank and one for that of the open.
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
    dialogs.answers = {0};
    // The user has agreed to lose the changes, yet the bank is still there after the chooser is
    // cancelled: it is replaced only once a file has been chosen. No file is queued, and that is
    // the cancel.
    Editor().DoOpenBank({});
    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select Bank to Open | *.velkbank"}));
    EXPECT_EQ(Names(), juce::StringArray({"A"}));

    dialogs.Reset();
    dialogs.answers = {0};
    dialogs.files.push_back({bank});
    Editor().DoOpenBank({});
    EXPECT_TRUE(Names().isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedBankFolder"), bank.getParentDirectory().getFullPathName());
}

TEST_F(BankEditorTest, RemovingTheBankOnTheDeviceReportsWhatTheInstrumentAnswered)
{
    ExpectRemovingTheBankOnTheDeviceReportsWhatTheInstrumentAnswered();
}

// An application shut down earlier in this process leaves protobuf usable: the instrument's messages are first used
// only after the restart.
TEST_F(BankEditorTest, TheInstrumentStillAnswersAfterAnEarlierApplicationOfTheProcessShutDown)
{
    StopApplication();
    StartApplication();
    ExpectRemovingTheBankOnTheDeviceReportsWhatTheInstrumentAnswered();
}

// Goes through the command manager and a real restart, unlike the tests that call the editor
// directly.
TEST_F(BankEditorTest, TheApplicationSavesABankAndOpensItAgainAtTheNextStart)
{
    const auto piano = WriteMultiSample("Multisamples/Piano.velkmultisample", "Piano", 3);
    const auto bass = WriteMultiSample("Multisamples/Bass.velkmultisample", "Bass");
    // Brings the bank editor up first, so that the save command invoked through the manager finds
    // it as its target.
    Context().commandManager->invokeDirectly(CommandId::ShowBankEditor, false);
    Editor().AddMultiSamples({piano.getFullPathName(), bass.getFullPathName()});
    Editor().GetMetaData().name = "Live Set";

    const auto bankFile = folder.GetFile("Banks/Live Set.velkbank");
    bankFile.getParentDirectory().createDirectory();
    dialogs.files.push_back({bankFile});
    ASSERT_TRUE(Context().commandManager->invokeDirectly(CommandId::SaveBankAs, false));
    ASSERT_TRUE(bankFile.existsAsFile());
    EXPECT_FALSE(Editor().bankChanged);
    // A copy, because the editor and its list are gone after the stop.
    const juce::StringArray savedNames = Names();
    StopApplication();

    // The path is passed the way a file on the command line would be. Opening happens from the
    // message loop, hence the wait for the path before anything is compared.
    StartApplication({bankFile.getFullPathName()});
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Editor().GetBankPath() == bankFile.getFullPathName(); }));
    EXPECT_EQ(application->GetMainClientWindowComponent()->GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_EQ(Names(), savedNames);
    // Sorted by name the list is Bass, Piano, so index 1 is Piano with its three zones.
    EXPECT_EQ(Editor().GetBankMultiSamples()[1]->keyZones.size(), 3);
    EXPECT_EQ(Editor().GetBankName(), "Live Set");
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_TRUE(dialogs.shown.empty());
}
} // namespace
// The command returns while the thread is still working, so the locked state can be checked right
// after it and the finished one after running the message loop.
TEST_F(BankEditorTest, SaveBankForPluginExportsACompiledBankBehindTheProgressOverlay)
{
    const auto piano = WriteMultiSample("Multisamples/Piano.velkmultisample", "Piano");
    const auto bass = WriteMultiSample("Multisamples/Bass.velkmultisample", "Bass", 2);
    Editor().AddMultiSamples({piano.getFullPathName(), bass.getFullPathName()});
    Editor().GetMetaData().name = "Exported";
    Context().GetSettings().setValue("TempBankCreationFolder", folder.GetFile("bank temp").getFullPathName());
    // The thread exists once an export path was set; its pauses go to 0 before the command runs.
    Editor().SetExportFilePath({});
    // The command below works with this same thread object, so the pauses set here apply to it and
    // its result can be read afterwards.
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
    // During an export the overview is locked with the rest. A send leaves it enabled, because its
    // button then serves to cancel.
    EXPECT_FALSE(Editor().GetOverview().isEnabled());
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !Context().deviceBusy; }));
    EXPECT_TRUE(Editor().GetOverview().isEnabled());

    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_FALSE(Editor().GetProgressComponent()->isVisible());
    EXPECT_EQ(thread.GetExportFilePath(), target.getFullPathName());
    EXPECT_GT(target.getSize(), 0);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Titles().joinIntoString(", ");
    // The folder the bank was built in is removed again, so no subfolder is left in the temporary
    // place.
    EXPECT_EQ(folder.GetFile("bank temp").getNumberOfChildFiles(juce::File::findDirectories), 0);
}

// Saves the bank, exports it under two names that come close to the bank's own, and compares the
// bank file byte for byte afterwards.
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

    dialogs.files.push_back({folder.GetFile("Demo Bank")});
    ASSERT_TRUE(Invoke(CommandId::SaveBank));
    const juce::File bankFile = folder.GetFile("Demo Bank.velkbank");
    ASSERT_TRUE(bankFile.existsAsFile());
    // The extension is added to the typed name, and no second file appears under the bare one.
    EXPECT_FALSE(folder.GetFile("Demo Bank").exists());
    juce::MemoryBlock bankBytes;
    ASSERT_TRUE(bankFile.loadFileAsData(bankBytes));

    // typed is the chooser's answer and written the file that must result. An extension other than
    // that of a compiled bank is not replaced but kept as part of the name, so "Demo
    // Bank.velkbank" cannot lead back to the bank itself.
    struct Case
    {
        const char* typed;
        const char* written;
    };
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
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Titles().joinIntoString(", ");
    }
    juce::MemoryBlock after;
    ASSERT_TRUE(bankFile.loadFileAsData(after));
    EXPECT_EQ(after, bankBytes);
    // Opens the bank again to show that it is not just unchanged but still loads, with its name
    // and its one entry.
    Editor().DoNewBank();
    Editor().DoOpenBankFile(bankFile);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.Titles().joinIntoString(", ");
    EXPECT_EQ(Editor().GetBankName(), "Demo Bank");
    EXPECT_EQ(Names(), juce::StringArray({"Piano"}));

    // Exporting once more under the bare name asks about the compiled bank; "Cancel" starts nothing.
    const juce::File exported = folder.GetFile("Demo Bank.velkcompiledbank");
    const juce::int64 exportedSize = exported.getSize();
    dialogs.Reset();
    dialogs.files.push_back({folder.GetFile("Demo Bank")});
    dialogs.answers = {1};
    ASSERT_TRUE(Invoke(CommandId::SaveBankForPlugin));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File already exists");
    EXPECT_TRUE(dialogs.shown[0].message.contains("'" + exported.getFullPathName() + "'")) << dialogs.shown[0].message;
    // Checked without running the message loop: a started export would have marked the application
    // busy before the command returned.
    EXPECT_FALSE(Context().deviceBusy);
    EXPECT_EQ(exported.getSize(), exportedSize);
}
} // namespace Orvane::Common

// The bank tab's storage overview inside the running application: the figures against the instrument's capacity,
// their caps and colours, the bars, the memory protection and the send button that becomes the transfer's cancel.
namespace Orvane::Common
{
namespace
{
using Overview = BankEditorComponent::OverviewComponent;

/** The product's instrument with its product service and a file store in the test's folder. */
class StorageInstrument : public TestInstrument::Instrument
{
public:
    // Everything a client asks for is set up in the constructor, so a test can connect as soon as
    // the object exists. root stands for the instrument's file system, and freeBytes is the free
    // storage it reports.
    StorageInstrument(const juce::File& root, uint64_t freeBytes) : Instrument(API::GetZeroMQContext())
    {
        root.createDirectory();
        VelkProtocolMessage::ClientIdentifyServerResponse identity;
        identity.set_result(VelkProtocolMessage::RESULT_OK);
        identity.set_api_name("Orvane Development");
        identity.set_api_version(1);
        identity.set_product_name("Corvelle");
        SetIdentifyResponse(identity);
        TestInstrument::InstallProductService(*this);
        TestInstrument::InstallFileSystemService(*this, root.getFullPathName().toStdString(), freeBytes);
    }
};

// Fixture for the overview with its labels, bars and button. Tests either set the figures by hand
// behind an unconnected client or connect to a StorageInstrument and let the overview fetch them.
class BankEditorOverviewTest : public Testing::ApplicationTest
{
protected:
    void SetUp() override { StartApplication(); }

    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }
    Overview& View() { return Editor().GetOverview(); }
    ApplicationContext& Context() { return *application->context; }

    // Replaces the bank by in-memory multisamples of the given RAM and storage sizes.
    void SetBank(const std::vector<std::pair<int64_t, int64_t>>& sizes)
    {
        // Writes the sizes straight into the list and does not refresh the overview, so a caller
        // that checks labels has to call RefreshContent afterwards.
        auto& list = Editor().GetListModel().multisamples;
        list.clear();
        for(const auto& [ram, storage] : sizes)
        {
            auto* multisample = new MultiSample(&Editor().GetUndoManager());
            multisample->ramSizeBytes = ram;
            multisample->storageSizeBytes = storage;
            list.add(multisample);
        }
    }

    // Stands in an unconnected client object for the application's and marks the application connected.
    void PretendConnected()
    {
        Context().client = std::make_unique<CommonProduct::CommonProductClient>();
        Context().deviceConnected = true;
    }

    // A bank of one audio-backed multisample, so that a send compiles something real; the editor's bank thread,
    // with its pauses at 0, is returned.
    BankEditorComponent::TransferBankThread& PrepareSendableBank()
    {
        const juce::File audio = folder.GetFile("a.wav");
        EXPECT_TRUE(Testing::WriteAudioFile(audio, Testing::AudioFileSpec{}));
        auto* multisample = new MultiSample(&Editor().GetUndoManager());
        KeyZone::Ptr zone = multisample->CreateKeyZone();
        EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, true, false));
        multisample->AddKeyZone(zone);
        // A multisample built in memory has no sizes until they are worked out here; one read from
        // a file gets them on the way in.
        multisample->CalculateSizes();
        Editor().GetListModel().multisamples.add(multisample);
        Context().GetSettings().setValue("TempBankCreationFolder", folder.GetFile("temp").getFullPathName());
        Editor().SetExportFilePath({});
        auto& thread = *Editor().GetTransferBankThread();
        thread.pauseAfterMultiSampleMs = 0;
        thread.pauseBeforeTransferMs = 0;
        thread.pauseAfterCleanUpMs = 0;
        return thread;
    }

    void SetMemoryProtected(bool on)
    {
        // The object is attached first and its value set second, so a new value reaches the
        // overview as a change it listens to. The memory protection test depends on this order.
        View().UpdateListenedObject(&memoryProtect, false);
        memoryProtect.SetValue(ParameterValue::Int32(on ? 1 : 0), Object::Internal);
    }

    Testing::TemporaryFolder folder;
    Testing::ScriptedDialogs dialogs;
    ObjectTest::RangeDescriptor protectRange;
    Orvane::Context objectContext;
    ObjectTest::TestObject memoryProtect{objectContext, "Memory Protect", 1, &protectRange};
};
} // namespace

// Checks the state after the start first, then feeds bank sizes against fixed capacities of
// 50,000,000 and 1,000,000,000 bytes.
TEST_F(BankEditorOverviewTest, FiguresColoursAndTheSendButtonFollowTheBankAndTheConnection)
{
    // After the start, not connected: the bank's figures alone, the button disabled, nothing protected shown.
    EXPECT_EQ(View().connectedLabel.getText(), "Not connected to device");
    EXPECT_EQ(View().ramLabel.getText(), "Bank RAM Size: 0 B");
    EXPECT_EQ(View().storageLabel.getText(), "Bank Storage Size: 0 B");
    EXPECT_EQ(View().sendButton.getButtonText(), "SEND BANK");
    EXPECT_FALSE(View().sendButton.isEnabled());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());

    const auto red = juce::Colours::red;
    const auto normal = CommonLookAndFeel::TextColor;
    struct Case
    {
        const char* name;
        bool connected;
        std::vector<std::pair<int64_t, int64_t>> bank; // RAM, storage per multisample
        const char* ramText;
        const char* storageText;
        juce::Colour ramColour, storageColour;
        bool sendEnabled;
    };
    // The labels round but the comparison does not: 50,000,001 bytes still read "50.0 MB / 50.0
    // MB" and yet turn red and block sending, while 20,000,000 + 30,000,000 fits exactly. The last
    // case relies on the one before it, whose red storage colour has to survive losing the
    // connection, so the order of the rows matters.
    const Case cases[] = {
        {"empty, connected",
         true,
         {},
         "Bank RAM Size: 0 B / 50.0 MB",
         "Bank Storage Size: 0 B / 1.0 GB",
         normal,
         normal,
         false},
        {"fits exactly",
         true,
         {{20000000, 400000000}, {30000000, 600000000}},
         "Bank RAM Size: 50.0 MB / 50.0 MB",
         "Bank Storage Size: 1.0 GB / 1.0 GB",
         normal,
         normal,
         true},
        {"RAM too small",
         true,
         {{50000001, 999}},
         "Bank RAM Size: 50.0 MB / 50.0 MB",
         "Bank Storage Size: 999 B / 1.0 GB",
         red,
         normal,
         false},
        {"storage too small",
         true,
         {{1, 1000000001}},
         "Bank RAM Size: 1 B / 50.0 MB",
         "Bank Storage Size: 1.0 GB / 1.0 GB",
         normal,
         red,
         false},
        // Not connected: no capacity part, the button disabled and the colours as they were.
        {"not connected",
         false,
         {{1, 1000000001}},
         "Bank RAM Size: 1 B",
         "Bank Storage Size: 1.0 GB",
         normal,
         red,
         false},
    };
    PretendConnected();
    SetMemoryProtected(false);
    // Entered by hand, because the client behind the pretended connection has no instrument to
    // ask.
    View().ramAvailableBytes = 50000000;
    View().storageAvailableBytes = 1000000000;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Context().deviceConnected = c.connected;
        SetBank(c.bank);
        View().RefreshContent();
        EXPECT_EQ(View().ramLabel.getText(), c.ramText);
        EXPECT_EQ(View().storageLabel.getText(), c.storageText);
        EXPECT_EQ(View().ramLabel.findColour(juce::Label::textColourId), c.ramColour);
        EXPECT_EQ(View().storageLabel.findColour(juce::Label::textColourId), c.storageColour);
        EXPECT_EQ(View().sendButton.isEnabled(), c.sendEnabled);
        EXPECT_TRUE(View().sendButton.isVisible());
    }
    Context().deviceConnected = true;
    SetBank({});
}

// Ten bytes against a capacity of 100 always fit, so whatever hides the button here is the
// protection and not the size.
TEST_F(BankEditorOverviewTest, MemoryProtectionReplacesTheSendButtonWhileConnected)
{
    PretendConnected();
    SetBank({{10, 10}});
    View().ramAvailableBytes = 100;
    View().storageAvailableBytes = 100;

    // Connected without a listened object counts as protected.
    View().RefreshContent();
    EXPECT_TRUE(View().IsMemoryProtected());
    EXPECT_FALSE(View().sendButton.isVisible());
    EXPECT_TRUE(View().memoryProtectLabel.isVisible());
    EXPECT_EQ(View().memoryProtectLabel.getText(), "Memory Protected");

    // A change of the device object's value is picked up by the asynchronous refresh.
    SetMemoryProtected(false);
    Testing::RunPendingMessages();
    EXPECT_TRUE(View().sendButton.isVisible());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());
    SetMemoryProtected(true);
    Testing::RunPendingMessages();
    EXPECT_FALSE(View().sendButton.isVisible());
    EXPECT_TRUE(View().memoryProtectLabel.isVisible());

    // Not connected, nothing is shown as protected.
    Context().deviceConnected = false;
    View().RefreshContent();
    EXPECT_TRUE(View().sendButton.isVisible());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());
    // The overview lets go of the object, which is a member of this fixture and is destroyed
    // before the base class that holds the application.
    View().UpdateListenedObject(nullptr, false);
}

// Tests the width calculation with plain numbers first and then the painted pixels of one small
// bar.
TEST_F(BankEditorOverviewTest, UsageBarsFillByTheUsedShareAndShowAnyUseAtLeastOnePixel)
{
    struct Case
    {
        uint64_t used, available;
        int width, filled;
    };
    // The frame takes one pixel on either side, so a bar 102 wide has 100 to fill: 50 of 100 gives
    // 50, and 300 of 100 stops at 100. Any use of a known capacity fills at least one pixel, even
    // one byte of 4,000,000,000. A capacity of 0 fills nothing, and that also avoids dividing by
    // it.
    const Case cases[] = {
        {0, 0, 102, 0},     {5, 0, 102, 0},       {0, 100, 102, 0}, {1, 4000000000ull, 102, 1},
        {50, 100, 102, 50}, {300, 100, 102, 100}, {1, 1, 1, 1},     {1, 1, 0, 1},
    };
    for(const auto& c : cases)
        EXPECT_EQ(Overview::UsageBar::FilledWidth(c.used, c.available, c.width), c.filled)
            << c.used << " of " << c.available << " in " << c.width << " px";

    // Painted: one filled pixel inside the frame for 1 byte of 4,000,000,000, the dark background after it.
    uint64_t used = 1, available = 4000000000ull;
    Overview::UsageBar bar(used, available);
    // At 40 by 4 pixels the frame takes columns 0 and 39 and rows 0 and 3, which leaves columns 1
    // to 38 for the filling. The pixels probed below follow from that.
    bar.setBounds(0, 0, 40, 4);
    const juce::Image image = bar.createComponentSnapshot(bar.getLocalBounds(), false, 1.0f);
    const auto dark = CommonLookAndFeel::DarkBackgroundColor;
    EXPECT_EQ(image.getPixelAt(0, 1), dark);
    EXPECT_NE(image.getPixelAt(1, 1), dark);
    EXPECT_EQ(image.getPixelAt(2, 1), dark);
    EXPECT_EQ(image.getPixelAt(1, 3), dark);

    // Over the capacity the bar fills its whole inside and ends in the red end of the gradient.
    used = 8000000000ull;
    const juce::Image full = bar.createComponentSnapshot(bar.getLocalBounds(), false, 1.0f);
    EXPECT_NE(full.getPixelAt(38, 1), dark);
    EXPECT_EQ(full.getPixelAt(39, 1), dark);
    // The gradient runs from green on the left to red on the right, so comparing the two channels
    // at either end is enough and no exact colour has to be fixed.
    EXPECT_GT(full.getPixelAt(38, 1).getRed(), full.getPixelAt(38, 1).getGreen());
    EXPECT_GT(full.getPixelAt(1, 1).getGreen(), full.getPixelAt(1, 1).getRed());
}

// Uses a real connection, so the figures come from the instrument's answers through the main
// component's connect and disconnect handlers.
TEST_F(BankEditorOverviewTest, ConnectionFetchesCappedCapacitiesAndDisconnectionClearsThem)
{
    const juce::File root = folder.GetFile("instrument");
    // More free storage than the cap, and 300 bytes already in the instrument's bank folder.
    StorageInstrument instrument(root, 5000000000ull);
    const juce::File bankFolder = root.getChildFile("Internal/Collections/Sample/02-0000");
    ASSERT_TRUE(bankFolder.createDirectory());
    // The temporary string lives to the end of this statement, so its data stays valid for the
    // call.
    ASSERT_TRUE(bankFolder.getChildFile("old.bin").replaceWithData(std::string(300, 'x').data(), 300));

    auto client = std::make_unique<CommonProduct::CommonProductClient>();
    ASSERT_EQ(client->Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    Context().client = std::move(client);
    Context().deviceConnected = true;
    Context().connectedDeviceName = "Corvelle 7";
    SetBank({{1000, 1000}});

    auto* main = application->GetMainClientWindowComponent();
    // Client, flag and device name are in place before this call, because it asks the instrument
    // and fills the label from them.
    main->HandleConnected();
    EXPECT_EQ(View().connectedLabel.getText(), "Connected to Corvelle 7");
    // 64 MiB of sample memory is capped at 50,000,000; the storage at 4,000,000,000.
    EXPECT_EQ(View().ramAvailableBytes, 50000000u);
    EXPECT_EQ(View().storageAvailableBytes, 4000000000u);
    EXPECT_EQ(View().GetRemoteBankFolderSize(), 300u);
    EXPECT_EQ(View().ramLabel.getText(), "Bank RAM Size: 1.0 KB / 50.0 MB");
    EXPECT_EQ(View().storageLabel.getText(), "Bank Storage Size: 1.0 KB / 4.0 GB");
    // The test instrument has no memory-protect object: the instrument counts as protected.
    EXPECT_FALSE(View().sendButton.isVisible());
    EXPECT_TRUE(View().memoryProtectLabel.isVisible());

    // Lowered before the handler runs, as the labels it refreshes depend on the flag.
    Context().deviceConnected = false;
    main->HandleDisconnected();
    EXPECT_EQ(View().connectedLabel.getText(), "Not connected to device");
    EXPECT_EQ(View().ramAvailableBytes, 0u);
    EXPECT_EQ(View().storageAvailableBytes, 0u);
    EXPECT_EQ(View().GetListenedObject(), nullptr);
    EXPECT_EQ(View().ramLabel.getText(), "Bank RAM Size: 1.0 KB");
    EXPECT_FALSE(View().sendButton.isEnabled());
    EXPECT_FALSE(View().memoryProtectLabel.isVisible());
    // The client goes before the instrument it is connected to, which is a local of this test.
    Context().client.reset();
}

// Stays below the cap so that the sum can be seen: 1,000,000 bytes free and 500 in the bank folder
// make 1,000,500 available.
TEST_F(BankEditorOverviewTest, StorageBelowTheCapAddsTheBankFolderAndAFailedQueryKeepsTheFigure)
{
    const juce::File root = folder.GetFile("instrument");
    StorageInstrument instrument(root, 1000000);
    const juce::File bankFolder = root.getChildFile("Internal/Collections/Sample/02-0000");
    ASSERT_TRUE(bankFolder.createDirectory());
    ASSERT_TRUE(bankFolder.getChildFile("old.bin").replaceWithData(std::string(500, 'x').data(), 500));
    auto client = std::make_unique<CommonProduct::CommonProductClient>();
    ASSERT_EQ(client->Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    Context().client = std::move(client);
    Context().deviceConnected = true;

    View().RetrieveRemoteDiskSpaceAndRefreshContent();
    EXPECT_EQ(View().storageAvailableBytes, 1000500u);
    EXPECT_EQ(View().GetRemoteBankFolderSize(), 500u);

    // A refused storage query leaves the figure as it was.
    namespace Messages = VelkProtocolMessage;
    // Replaces the one handler on the running instrument; the others go on answering, so nothing
    // but the storage query fails.
    instrument
        .SetTypedHandler<Messages::GetAvailableUserStorageSpaceRequest, Messages::GetAvailableUserStorageSpaceResponse>(
            "FileSystemService", "GetAvailableUserStorageSpace",
            [](const Messages::GetAvailableUserStorageSpaceRequest&)
            {
                Messages::GetAvailableUserStorageSpaceResponse response;
                response.set_result(Messages::RESULT_GENERIC_FAILURE);
                return response;
            });
    View().RetrieveRemoteDiskSpaceAndRefreshContent();
    EXPECT_EQ(View().storageAvailableBytes, 1000500u);

    // Without a connection nothing is asked and nothing changes.
    Context().deviceConnected = false;
    // A figure the instrument would not produce, so any query that still got through would
    // overwrite it visibly.
    View().storageAvailableBytes = 7;
    View().RetrieveRemoteDiskSpaceAndRefreshContent();
    EXPECT_EQ(View().storageAvailableBytes, 7u);
    Context().client.reset();
}

// Uses one button for both actions: the first click starts the transfer, the second cancels it,
// and the end of the thread puts the label back.
TEST_F(BankEditorOverviewTest, TheSendButtonStartsTheTransferThenCancelsItAndIsResetAtTheEnd)
{
    auto& thread = PrepareSendableBank();

    // The send command reaches the bank editor in the bank mode.
    application->GetMainClientWindowComponent()->SetMode(QuarvelMainComponent::BankMode);
    PretendConnected();
    SetMemoryProtected(false);
    View().ramAvailableBytes = 50000000;
    View().storageAvailableBytes = 1000000000;
    View().RefreshContent();
    ASSERT_TRUE(View().sendButton.isEnabled());

    // Called directly, so the thread is already running and the message loop has not turned when
    // the button is checked.
    View().buttonClicked(&View().sendButton);
    EXPECT_TRUE(Context().deviceBusy);
    EXPECT_EQ(View().sendButton.getButtonText(), "CANCEL");
    EXPECT_TRUE(View().sendButton.getToggleState());
    // The overview must stay enabled during a send, or the cancel button in it could not be
    // pressed.
    EXPECT_TRUE(View().isEnabled());

    // The same call again. The application is busy now, so it sets the cancel flag instead of
    // starting a second transfer.
    View().buttonClicked(&View().sendButton);
    EXPECT_TRUE(thread.IsCancelled());
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !Context().deviceBusy; }));
    EXPECT_EQ(View().sendButton.getButtonText(), "SEND BANK");
    EXPECT_FALSE(View().sendButton.getToggleState());
    EXPECT_TRUE(View().isEnabled());
    View().UpdateListenedObject(nullptr, false);
}

// Sends to a real test instrument and then looks at the files that arrived in its folder.
TEST_F(BankEditorOverviewTest, SendBankToDeviceInstallsTheCompiledBankOnTheInstrument)
{
    const juce::File root = folder.GetFile("instrument");
    StorageInstrument instrument(root, 5000000000ull);
    auto client = std::make_unique<CommonProduct::CommonProductClient>();
    ASSERT_EQ(client->Connect("Quarvel", "1.2.4", instrument.Host(), instrument.Port()), Client::Connected);
    Context().client = std::move(client);
    Context().deviceConnected = true;

    auto& thread = PrepareSendableBank();
    // Needed although the instrument is connected: without a listened object it would count as
    // protected.
    SetMemoryProtected(false);

    juce::ApplicationCommandTarget::InvocationInfo send(CommandId::SendBankToDevice);
    ASSERT_TRUE(Editor().perform(send));
    // Compiling and sending through the connection gets a longer limit of 20 seconds.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !Context().deviceBusy; }, 20000));

    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_TRUE(dialogs.shown.empty());
    // The precache file, one PCM data file and the flat bank, named by the user bank's id, in the bank folder.
    const juce::File bankFolder = root.getChildFile("Internal/Collections/Sample/02-0000");
    EXPECT_TRUE(bankFolder.getChildFile("56656c6b-0200-0000-0001-0000ffffffff").existsAsFile());
    EXPECT_EQ(bankFolder.getNumberOfChildFiles(juce::File::findFiles), 3);
    View().UpdateListenedObject(nullptr, false);
}
} // namespace Orvane::Common

// The launch of the bank thread from the bank editor of the running application: temporary folder, free-space
// check, the progress overlay and the lock of the editor while the thread runs.
namespace Orvane::Common
{
namespace
{
// Equal images but for the rounding of edges drawn at fractional positions: no channel differs by more than 2.
bool NearlySameImages(const juce::Image& a, const juce::Image& b)
{
    // Compared first, so that the loops below read both images within their bounds.
    if(a.getBounds() != b.getBounds())
        return false;
    for(int y = 0; y < a.getHeight(); ++y)
        for(int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            // The channels are 8-bit values that become int before the subtraction, so a negative
            // difference is handled properly. 200 against 202 passes, 200 against 203 does not.
            if(std::abs(p.getRed() - q.getRed()) > 2 || std::abs(p.getGreen() - q.getGreen()) > 2 ||
               std::abs(p.getBlue() - q.getBlue()) > 2 || std::abs(p.getAlpha() - q.getAlpha()) > 2)
                return false;
        }
    return true;
}

// Fixture for launching the bank thread directly, without the export command and its chooser, so
// that a test can set the target, the temporary folder and the size of the bank itself.
class BankCreationLaunchTest : public Testing::ApplicationTest
{
protected:
    // The application is launched from the constructor. The members, the scripted dialogs among
    // them, already exist at that point, and a virtual call reaches the Configure of this class.
    // The result is kept in started because a fatal assertion cannot be used in a constructor;
    // each test asserts it first.
    BankCreationLaunchTest()
    {
        started = LaunchApplication();
        temporaryParent = home.GetFolder().getChildFile("bank temp");
        application->context->GetSettings().setValue("TempBankCreationFolder", temporaryParent.getFullPathName());
    }

    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 100; }

    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }

    // The editor's thread, made by setting the export path, with its pauses set to 0.
    BankEditorComponent::TransferBankThread& PrepareExport(const juce::File& target)
    {
        Editor().SetExportFilePath(target.getFullPathName());
        auto& thread = *Editor().GetTransferBankThread();
        thread.pauseAfterMultiSampleMs = 0;
        thread.pauseBeforeTransferMs = 0;
        thread.pauseAfterCleanUpMs = 0;
        return thread;
    }

    // A multisample of zones over one small mono file, each played from 0 to end.
    MultiSample& AddMultiSample(int zones, int end)
    {
        const juce::File audio = home.GetFolder().getChildFile("audio.wav");
        // Written once and shared by all the zones of all the multisamples a test adds.
        if(!audio.exists())
        {
            Testing::AudioFileSpec spec;
            spec.frames = 1000;
            EXPECT_TRUE(Testing::WriteAudioFile(audio, spec));
        }
        // The list takes the new multisample over, and add returns the pointer for the rest of the
        // setup.
        auto* multiSample = Editor().GetListModel().multisamples.add(new MultiSample(&undoManager));
        multiSample->name = "Multi";
        for(int index = 0; index < zones; ++index)
        {
            KeyZone::Ptr zone = multiSample->CreateKeyZone();
            EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, true, false));
            multiSample->AddKeyZone(zone);
            // The file has 1000 frames, so 999 is its last one. A test may also pass an end far
            // past the audio to raise the estimated size without writing a large file.
            zone->sample->endOffsetSampleFrames = end;
        }
        return *multiSample;
    }

    int TemporaryFolderCount() const
    {
        // Counts the folders the launches have left behind; names begin with "temp_", and 0 means
        // that everything was cleaned up.
        return temporaryParent.getNumberOfChildFiles(juce::File::findDirectories, "temp_*");
    }

    Testing::ScriptedDialogs dialogs;
    bool started = false;
    juce::File temporaryParent;
    juce::UndoManager undoManager;
};
} // namespace

// Checks the locked state right after the launch, while the message loop has not run, and the
// unlocked one after the thread is done.
TEST_F(BankCreationLaunchTest, ExportShowsTheOverlayLocksTheEditorAndUnlocksItWhenDone)
{
    ASSERT_TRUE(started);
    AddMultiSample(2, 999);
    Editor().GetMetaData().name = "Launched";
    const juce::File target = home.GetFolder().getChildFile("exports/Launched.velkcompiledbank");
    auto& thread = PrepareExport(target);

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    auto* overlay = Editor().GetProgressComponent();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    // The overlay covers the table and nothing else, which leaves the bank's details in view.
    EXPECT_EQ(overlay->getBounds(), Editor().GetTable().getBounds());
    EXPECT_TRUE(application->context->deviceBusy);
    EXPECT_EQ(thread.GetMode(), BankEditorComponent::TransferMode::Export);
    EXPECT_EQ(thread.GetTemporaryFolder().getParentDirectory(), temporaryParent);

    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !application->context->deviceBusy; }));
    EXPECT_TRUE(thread.GetLastResult());
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(target.existsAsFile());
    EXPECT_EQ(TemporaryFolderCount(), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    // The label may be brought up to date after the busy flag has gone. The result of the wait is
    // ignored, as the comparison below reports the actual text if it differs.
    Testing::RunMessageLoopUntil([overlay] { return overlay->GetMessageLabel().getText() == "Cleaning up"; });
    EXPECT_EQ(overlay->GetMessageLabel().getText(), "Cleaning up");

    // The overlay's "Cancel" button sets the thread's cancel flag.
    thread.ClearCancel();
    overlay->GetCancelButton().triggerClick();
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&thread] { return thread.IsCancelled(); }));
}

// Makes the estimate huge without a large file and checks that the launch stops before anything is
// locked or shown.
TEST_F(BankCreationLaunchTest, NotEnoughSpaceNamesBothFiguresAndLeavesTheEditorUnlocked)
{
    ASSERT_TRUE(started);
    // Ends far past the audio: the estimate alone asks for terabytes.
    for(int index = 0; index < 4; ++index)
        AddMultiSample(128, INT_MAX - 1);
    // Worked out by the function the thread class offers, so the message is compared with the real
    // figure and not with a copied number.
    const int64_t needed = BankEditorComponent::TransferBankThread::EstimateBankBytes(Editor().GetBankMultiSamples());
    PrepareExport(home.GetFolder().getChildFile("never.velkcompiledbank"));

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Not Enough Space");
    const juce::String& message = dialogs.shown[0].message;
    EXPECT_TRUE(
        message.startsWith("There is not free enough space in:\n'" + temporaryParent.getFullPathName() + "/temp_"))
        << message;
    EXPECT_TRUE(message.contains("'\nRequires " + juce::String(needed) + ", but only ")) << message;
    EXPECT_TRUE(message.endsWith(" bytes are free.")) << message;
    EXPECT_FALSE(application->context->deviceBusy);
    EXPECT_FALSE(Editor().GetTransferBankThread()->isThreadRunning());
    // The overlay may not have been made at all at this point, and that is fine as well.
    EXPECT_TRUE(Editor().GetProgressComponent() == nullptr || !Editor().GetProgressComponent()->isVisible());
    EXPECT_EQ(TemporaryFolderCount(), 0);
}

// A plain file stands where the parent folder would have to be, so creating the folder fails
// whatever rights the user running the test has.
TEST_F(BankCreationLaunchTest, TemporaryFolderThatCannotBeMadeIsReportedWithItsPath)
{
    ASSERT_TRUE(started);
    AddMultiSample(1, 99);
    const juce::File blocker = home.GetFolder().getChildFile("blocker");
    blocker.replaceWithText("a file, not a folder");
    application->context->GetSettings().setValue("TempBankCreationFolder",
                                                 blocker.getChildFile("sub").getFullPathName());
    PrepareExport(home.GetFolder().getChildFile("never.velkcompiledbank"));

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    const juce::String& message = dialogs.shown[0].message;
    EXPECT_TRUE(message.startsWith("Unable to create temporary bank folder:\n'" +
                                   blocker.getChildFile("sub").getFullPathName() + "/temp_"))
        << message;
    EXPECT_TRUE(message.endsWith("'.\nNote: temp folder location is set in preferences.")) << message;
    EXPECT_FALSE(application->context->deviceBusy);
    EXPECT_FALSE(Editor().GetTransferBankThread()->isThreadRunning());
}

// A picture of the bank tab while an export runs, kept as screenshots/BankExport.png in the build folder.
TEST_F(BankCreationLaunchTest, DuringAnExportTheBanksDetailsAndTheStorageOverviewStayInView)
{
    ASSERT_TRUE(started);
    application->GetMainClientWindowComponent()->SetMode(QuarvelMainComponent::BankMode);
    AddMultiSample(2, 999);
    auto& metaData = Editor().GetMetaData();
    metaData.name = "Evening Set";
    metaData.author = "Ada";
    metaData.notes = "Strings and pads";
    PrepareExport(home.GetFolder().getChildFile("Evening Set.velkcompiledbank"));

    Editor().LaunchBankCreationThread(BankEditorComponent::TransferMode::Export);
    auto* overlay = Editor().GetProgressComponent();
    ASSERT_NE(overlay, nullptr);
    // Painted before the message loop runs again, so the overlay is still up.
    ASSERT_TRUE(overlay->isVisible());
    // Taken once; the loop below cuts each part out of this picture, and the same picture is saved
    // at the end.
    const auto screenshot = Testing::PaintComponent(Editor());

    EXPECT_EQ(overlay->getBounds(), Editor().GetTable().getBounds());
    // The list type is spelled out because the elements are pointers to different classes, from
    // which no common type could be deduced.
    for(juce::Component* detail : std::initializer_list<juce::Component*>{
            &metaData, &metaData.nameField, &metaData.authorField, &metaData.notesField, &Editor().GetOverview()})
    {
        SCOPED_TRACE(detail->getName().toStdString());
        EXPECT_TRUE(detail->isShowing());
        // getBounds is relative to the parent of each part, and the parents differ, so the bounds
        // are converted to the editor's coordinates before they are compared with the overlay or
        // used to cut the picture.
        const auto bounds = Editor().getLocalArea(detail->getParentComponent(), detail->getBounds());
        EXPECT_FALSE(bounds.intersects(overlay->getBounds()));
        // As it paints itself on the tab's background: nothing lies over it.
        const auto inScreenshot =
            Testing::PaintImage(bounds.getWidth(), bounds.getHeight(),
                                [&](juce::Graphics& g) { g.drawImageAt(screenshot, -bounds.getX(), -bounds.getY()); });
        // The same part painted alone on the tab's background. If something lay over it in the
        // picture, the two would differ by more than the tolerance.
        const auto alone = Testing::PaintImage(bounds.getWidth(), bounds.getHeight(),
                                               [detail](juce::Graphics& g)
                                               {
                                                   g.fillAll(CommonLookAndFeel::BackgroundColor);
                                                   detail->paintEntireComponent(g, true);
                                               });
        EXPECT_TRUE(NearlySameImages(inScreenshot, alone));
    }
    EXPECT_EQ(metaData.nameField.getText(), "Evening Set");
    EXPECT_EQ(metaData.authorField.getText(), "Ada");
    EXPECT_EQ(metaData.notesField.getText(), "Strings and pads");

    const juce::File build = Testing::BuildFolder();
    ASSERT_NE(build, juce::File());
    const juce::File output = build.getChildFile("screenshots/BankExport.png");
    ASSERT_TRUE(output.getParentDirectory().createDirectory());
    // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
    // first.
    output.deleteFile();
    juce::FileOutputStream stream(output);
    ASSERT_TRUE(stream.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE(png.writeImageToStream(screenshot, stream));
    stream.flush();
    EXPECT_TRUE(stream.getStatus().wasOk());

    // Lets the export finish before the fixture goes away under the running thread.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([this] { return !application->context->deviceBusy; }));
}
} // namespace Orvane::Common

// Consolidating a bank into one folder and importing audio files as new multisamples, inside the running
// application with scripted dialogs.
namespace Orvane::Common
{
namespace
{
// Like the dialogs of the editor tests, but it records the chooser mode with each title in place
// of the start folder, because here a folder chooser has to be told from one for several files.
class ChooserDialogs : public Testing::ScriptedDialogs
{
public:
    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title, const juce::File&,
                                        const juce::String& patterns) override
    {
        choosers.add(title + " | " + patterns + " | " + juce::String(static_cast<int>(mode)));
        if(files.empty())
            return {};
        auto answer = files.front();
        files.pop_front();
        return answer;
    }

    // Needs at least one dialog shown; the tests assert that before they call it.
    const UserDialogs::Request& Last() const { return shown.back(); }

    std::deque<juce::Array<juce::File>> files;
    juce::StringArray choosers;
};

using StorageTest::FileSizeLimit;

// Fixture for the two commands that create many files, consolidation and import. Its writers make
// audio that differs from file to file, so a mixed-up copy is noticed.
class BankConsolidationTest : public Testing::ApplicationTest
{
protected:
    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 50; }

    void SetUp() override { StartApplication(); }

    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }
    ApplicationContext& Context() { return *application->context; }

    // An audio file whose sample values are marked by seed, so that copies of different files differ.
    juce::File WriteAudio(const juce::String& relativePath, float seed, juce::StringPairArray metadata = {})
    {
        Testing::AudioFileSpec spec;
        // The extension picks the format, so an .aif file really holds AIFF data and the import
        // can be tested with both kinds.
        if(relativePath.endsWithIgnoreCase(".aif"))
            spec.format = Testing::AudioFileSpec::Format::Aiff;
        spec.metadata = metadata;
        // A repeating ramp of seven steps scaled by seed: with 0.4 it climbs from 0 to 0.3. Files
        // with different seeds differ in content though they have the same length, which the
        // comparison of copies relies on.
        spec.value = [seed](int, int frame) { return seed * static_cast<float>(frame % 7) / 8.0f; };
        const juce::File file = folder.GetFile(relativePath);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    // A multisample file with one zone per audio file, in order.
    juce::File WriteMultiSample(const juce::String& relativePath, const juce::String& name,
                                const juce::Array<juce::File>& audio)
    {
        const juce::File file = folder.GetFile(relativePath);
        juce::UndoManager undo;
        MultiSample multisample(&undo);
        multisample.name = name;
        for(int zone = 0; zone < audio.size(); ++zone)
        {
            KeyZone::Ptr keyZone = multisample.CreateKeyZone();
            keyZone->bottomKey = zone * 10;
            keyZone->topKey = zone * 10 + 9;
            EXPECT_TRUE(keyZone->sample->ReadFromAudioFile(audio[zone], true, false));
            multisample.AddKeyZone(keyZone);
        }
        // With no zones nothing else needs the folder, so it may not exist yet when an empty
        // multisample is written.
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(multisample.WriteToFile(&Context(), file.getFullPathName()));
        return file;
    }

    // Every multisample file and every audio file the bank refers to, in list order.
    juce::StringArray References()
    {
        juce::StringArray paths;
        for(const auto* multisample : Editor().GetBankMultiSamples())
        {
            paths.add(multisample->file.getFullPathName());
            for(const auto* zone : multisample->keyZones)
                paths.add(zone->sample->file.getFullPathName());
        }
        return paths;
    }

    bool Invoke(int commandId)
    {
        juce::ApplicationCommandTarget::InvocationInfo info(commandId);
        return Editor().perform(info);
    }

    Testing::TemporaryFolder folder;
    ChooserDialogs dialogs;
};

// Builds a bank with all the name clashes at once, consolidates it, deletes the originals and
// opens the result, so a reference to an old folder would fail to load.
TEST_F(BankConsolidationTest, ABankFromSeveralFoldersBecomesOneSelfContainedFolder)
{
    const auto piano0 = WriteAudio("lib/A/Piano0.wav", 0.1f);
    const auto piano1 = WriteAudio("lib/A/Piano1.wav", 0.2f);
    // Two zones whose audio files share a name but not their content.
    const auto hitX = WriteAudio("lib/X/hit.wav", 0.3f);
    const auto hitY = WriteAudio("lib/Y/hit.wav", 0.4f);
    const auto piano = WriteMultiSample("lib/A/Piano.velkmultisample", "Piano", {piano0, piano1});
    const auto drums = WriteMultiSample("lib/B/Drums.velkmultisample", "Drums", {hitX, hitY});
    const auto empty = WriteMultiSample("other/Empty.velkmultisample", "Empty", {});
    // A second multisample file called "Piano.velkmultisample", from another folder.
    const auto strings =
        WriteMultiSample("lib/C/Piano.velkmultisample", "Strings", {WriteAudio("lib/C/str.wav", 0.5f)});
    const auto stringsAudio = folder.GetFile("lib/C/str.wav");
    Editor().AddMultiSamples(
        {piano.getFullPathName(), drums.getFullPathName(), empty.getFullPathName(), strings.getFullPathName()});
    // The blanks at the ends and the question mark are there for the folder name: the folder and
    // file use "My Bank", while the bank itself keeps the name as typed.
    Editor().GetMetaData().name = "  My Bank? ";
    // Sizes count the audio only where it could be read.
    juce::Array<int64_t> storageSizes;
    for(const auto* multisample : Editor().GetBankMultiSamples())
        storageSizes.add(multisample->storageSizeBytes);

    const auto out = folder.GetFile("out");
    // "My Bank" and "My Bank 2" are taken, so the next free number is 3. The number goes to the
    // folder alone; the bank file inside is still called "My Bank.velkbank".
    ASSERT_TRUE(out.getChildFile("My Bank").createDirectory());
    ASSERT_TRUE(out.getChildFile("My Bank 2").createDirectory());
    dialogs.files.push_back({out});
    Invoke(CommandId::ConsolidateBankFiles);

    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select Folder For Consolidated Bank |  | 3"}));
    const auto target = out.getChildFile("My Bank 3");
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.Last().title, "Consolidate Complete");
    // The five samples are two of Piano, two of Drums, none of Empty and one of Strings.
    EXPECT_EQ(dialogs.Last().message, "Copied 4 multisamples.\nCopied 5 samples.\n\nWrote new bank file in:\n'" +
                                          target.getFullPathName() + "'");
    const auto bankFile = target.getChildFile("My Bank.velkbank");
    EXPECT_EQ(Editor().GetBankPath(), bankFile.getFullPathName());
    EXPECT_FALSE(Editor().bankChanged);

    const auto multisamples = target.getChildFile("Multisamples");
    // Clashes are settled by adding a number: the second hit.wav becomes "hit 2.wav". The folder
    // follows the file name and not the multisample's name, so Strings, stored as
    // Piano.velkmultisample, ends up in "Piano 2".
    const std::pair<juce::String, juce::File> copies[] = {
        {"Piano/Piano0.wav", piano0}, {"Piano/Piano1.wav", piano1},      {"Drums/hit.wav", hitX},
        {"Drums/hit 2.wav", hitY},    {"Piano 2/str.wav", stringsAudio},
    };
    for(const auto& [path, source] : copies)
    {
        SCOPED_TRACE(path);
        EXPECT_TRUE(multisamples.getChildFile(path).hasIdenticalContentTo(source));
    }
    // A multisample without audio still gets its folder, though nothing is put into it.
    EXPECT_TRUE(multisamples.getChildFile("Empty").isDirectory());
    EXPECT_TRUE(multisamples.getChildFile("Empty.velkmultisample").existsAsFile());

    // Without the original folders the consolidated bank still has everything.
    ASSERT_TRUE(folder.GetFile("lib").deleteRecursively());
    ASSERT_TRUE(folder.GetFile("other").deleteRecursively());
    Editor().DoNewBank();
    Editor().DoOpenBankFile(bankFile);
    EXPECT_EQ(Editor().GetBankName(), "  My Bank? ");
    // Sorted by multisample name: Drums, Empty, Piano, Strings. The last is the one whose file is
    // now called "Piano 2".
    const juce::StringArray expectedReferences = {
        multisamples.getChildFile("Drums.velkmultisample").getFullPathName(),
        multisamples.getChildFile("Drums/hit.wav").getFullPathName(),
        multisamples.getChildFile("Drums/hit 2.wav").getFullPathName(),
        multisamples.getChildFile("Empty.velkmultisample").getFullPathName(),
        multisamples.getChildFile("Piano.velkmultisample").getFullPathName(),
        multisamples.getChildFile("Piano/Piano0.wav").getFullPathName(),
        multisamples.getChildFile("Piano/Piano1.wav").getFullPathName(),
        multisamples.getChildFile("Piano 2.velkmultisample").getFullPathName(),
        multisamples.getChildFile("Piano 2/str.wav").getFullPathName()};
    EXPECT_EQ(References(), expectedReferences);
    juce::Array<int64_t> reopenedSizes;
    for(const auto* multisample : Editor().GetBankMultiSamples())
        reopenedSizes.add(multisample->storageSizeBytes);
    // Equal sizes mean that the audio was found for every zone, since unread audio would be
    // missing from the sum.
    EXPECT_EQ(reopenedSizes, storageSizes);
}

// Breaks the work at two places, first while copying audio and then while writing a multisample
// file, and expects the bank in memory to point to the original files after either.
TEST_F(BankConsolidationTest, AFailedCopyOrWriteSetsEveryReferenceBack)
{
    const auto alpha = WriteMultiSample("a/Alpha.velkmultisample", "Alpha", {WriteAudio("a/alpha.wav", 0.1f)});
    const auto lost = WriteAudio("b/lost.wav", 0.2f);
    const auto beta = WriteMultiSample("b/Beta.velkmultisample", "Beta", {lost});
    Editor().AddMultiSamples({alpha.getFullPathName(), beta.getFullPathName()});
    Editor().GetMetaData().name = "Bank";
    const auto before = References();
    ASSERT_EQ(before.size(), 4);

    // The audio of the second multisample is gone.
    ASSERT_TRUE(lost.deleteFile());
    dialogs.files.push_back({folder.GetFile("out")});
    folder.GetFile("out").createDirectory();
    Invoke(CommandId::ConsolidateBankFiles);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.Last().title, "File Error");
    const auto betaFolder = folder.GetFile("out/Bank/Multisamples/Beta");
    EXPECT_EQ(dialogs.Last().message, "Unable to copy sample from\n'" + lost.getFullPathName() + "'\nto\n'" +
                                          betaFolder.getChildFile("lost.wav").getFullPathName() + "'");
    // Alpha comes before Beta in the list, so its references have to be right again too, not just
    // those of the multisample that failed.
    EXPECT_EQ(References(), before);
    EXPECT_FALSE(folder.GetFile("out/Bank/Bank.velkbank").exists());
    EXPECT_FALSE(betaFolder.getChildFile("lost.wav").exists());

    // A disk that takes no byte: the write of a multisample without zones fails after the writer's message.
    const auto empty = WriteMultiSample("c/Empty.velkmultisample", "Empty", {});
    Editor().GetUndoManager().clearUndoHistory();
    // The bank holds changes from above; cleared so that the new bank does not ask.
    Editor().bankChanged = false;
    Editor().DoNewBank();
    Editor().AddMultiSamples({empty.getFullPathName()});
    Editor().GetMetaData().name = "Bank";
    dialogs.shown.clear();
    dialogs.files.push_back({folder.GetFile("out")});
    {
        // With a limit of 0 not one byte can be written. As this multisample has no audio to copy,
        // the first thing to fail is the multisample file itself.
        FileSizeLimit full(0);
        Invoke(CommandId::ConsolidateBankFiles);
        // Run while the limit still holds, so that anything the command has put off meets the same
        // full disk.
        Testing::RunPendingMessages();
    }
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.Last().title, "File Error");
    EXPECT_TRUE(dialogs.Last().message.startsWith("Failed to create file at"));
    EXPECT_EQ(References(), juce::StringArray(empty.getFullPathName()));
    // The first attempt left the folder "Bank" in place, so the second one works in "Bank 2".
    EXPECT_FALSE(folder.GetFile("out/Bank 2/Multisamples/Empty.velkmultisample").exists());
    EXPECT_FALSE(folder.GetFile("out/Bank 2/Bank.velkbank").exists());
}

// Offers files with different hints for the key, two files that share a name and one that is not
// audio, and checks each resulting multisample.
TEST_F(BankConsolidationTest, EachAudioFileBecomesOneFullRangeMultisampleInTheBank)
{
    juce::StringPairArray unity;
    unity.set("MidiUnityNote", "48");
    // The two pad files differ in extension alone, so their multisamples compete for one file
    // name. The last file is written afterwards, without audio in it.
    const juce::Array<juce::File> chosen = {
        WriteAudio("audio/Keyed.wav", 0.1f, unity), WriteAudio("audio/Bell_D4.wav", 0.2f),
        WriteAudio("audio/pad.wav", 0.3f),          WriteAudio("audio/pad.aif", 0.4f),
        folder.GetFile("audio/broken.wav"),
    };
    ASSERT_TRUE(chosen[4].replaceWithText("not audio"));
    // A folder and a plain file hold the first two names, so the new multisamples go to
    // "Multisamples 3".
    ASSERT_TRUE(folder.GetFile("audio/Multisamples").createDirectory());
    ASSERT_TRUE(folder.GetFile("audio/Multisamples 2").replaceWithText("a file takes the name too"));
    Context().GetSettings().setValue("DefaultAuthorName", "Ann");

    dialogs.files.push_back(chosen);
    Invoke(CommandId::ImportAudioFilesAsMultisamples);

    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select Audio File(s) For Import | *.wav;*.wave;*.aif;*.aiff | 1"}));
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedWaveFileFolder"), folder.GetFile("audio").getFullPathName());
    const auto target = folder.GetFile("audio/Multisamples 3");
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.Last().title, "Import Multisamples");
    EXPECT_EQ(dialogs.Last().message, "");
    EXPECT_EQ(dialogs.Last().text,
              "Created and imported 4 new multisamples:\n'Keyed.velkmultisample',\n'Bell_D4.velkmultisample',\n"
              "'pad.velkmultisample',\n'pad 2.velkmultisample'\nin folder: '" +
                  target.getFullPathName() + "'\n\nSkipped 1 invalid audio files:\n'broken.wav'");

    struct Expected
    {
        const char* file;
        const char* name;
        int originalKey;
        juce::File audio;
    };
    // The original key comes from the unity note in the audio file if there is one, here 48.
    // Failing that it comes from a note in the file name, with "Bell_D4" giving 62, and otherwise
    // it is 60. The second pad gets a numbered file, while its multisample is still named pad.
    const Expected expected[] = {
        {"Keyed.velkmultisample", "Keyed", 48, chosen[0]},
        {"Bell_D4.velkmultisample", "Bell_D4", 62, chosen[1]},
        {"pad.velkmultisample", "pad", 60, chosen[2]},
        {"pad 2.velkmultisample", "pad", 60, chosen[3]},
    };
    const auto& bank = Editor().GetBankMultiSamples();
    ASSERT_EQ(bank.size(), 4);
    EXPECT_TRUE(Editor().bankChanged);
    for(const auto& e : expected)
    {
        SCOPED_TRACE(e.file);
        const juce::File file = target.getChildFile(e.file);
        const MultiSample* listed = nullptr;
        // Looked up by file and not by name or position, since two of the multisamples have the
        // same name.
        for(const auto* multisample : bank)
            if(multisample->file == file)
                listed = multisample;
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->name.get(), e.name);
        EXPECT_EQ(listed->author.get(), "Ann");
        ASSERT_EQ(listed->keyZones.size(), 1);
        const KeyZone::Ptr zone = listed->keyZones[0];
        EXPECT_EQ(zone->bottomKey.get(), 0);
        EXPECT_EQ(zone->topKey.get(), 127);
        EXPECT_EQ(zone->originalKey.get(), e.originalKey);
        // The audio is not copied by an import: the zone refers to the file the user chose.
        EXPECT_EQ(zone->sample->file, e.audio);
    }
}

// The files of an import are put in place together: one that cannot be written (here the second, larger than the
// disk takes) leaves none of them behind, not even a temporary file, and adds nothing to the bank.
TEST_F(BankConsolidationTest, AnImportWhoseFileCannotBeWrittenLeavesNoneOfItsFiles)
{
    // 160 letters: enough to make this multisample file clearly larger than the others, and still
    // a file name that fits the usual limit of 255 bytes with its extension.
    const juce::String longName = juce::String::repeatedString("long", 40);
    const juce::Array<juce::File> chosen = {WriteAudio("audio/a.wav", 0.1f),
                                            WriteAudio("audio/" + longName + ".wav", 0.2f),
                                            WriteAudio("audio/c.wav", 0.3f)};
    // A first import without a limit, needed to learn how large the files come out.
    dialogs.files.push_back(chosen);
    Invoke(CommandId::ImportAudioFilesAsMultisamples);
    ASSERT_EQ(Editor().GetBankMultiSamples().size(), 3);
    const auto first = folder.GetFile("audio/Multisamples");
    const auto shortSize = first.getChildFile("a.velkmultisample").getSize();
    const auto longSize = first.getChildFile(longName + ".velkmultisample").getSize();
    // Secures the gap the limit below relies on: 50 bytes above the short file lets that one
    // through and is still below the long one.
    ASSERT_GT(longSize, shortSize + 100);

    dialogs.shown.clear();
    dialogs.files.push_back(chosen);
    {
        FileSizeLimit limit(static_cast<rlim_t>(shortSize + 50));
        Invoke(CommandId::ImportAudioFilesAsMultisamples);
    }
    Testing::RunPendingMessages();
    const auto second = folder.GetFile("audio/Multisamples 2");
    // Counts files and folders but leaves hidden ones out; the next check counts hidden files as
    // well, which would show a temporary one.
    EXPECT_EQ(second.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              0);
    EXPECT_EQ(second.getNumberOfChildFiles(juce::File::findFiles, "*"), 0) << "a temporary file was left";
    EXPECT_EQ(Editor().GetBankMultiSamples().size(), 3);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.Last().title, "File Error");
    EXPECT_EQ(dialogs.Last().message, "Failed to create file at\n'" +
                                          second.getChildFile(longName + ".velkmultisample").getFullPathName() + "'");
}

// Nothing valid among the chosen files, so no folder may be made and the bank stays as it was.
TEST_F(BankConsolidationTest, ImportingOnlyInvalidFilesAddsNothingAndReportsOnlyTheSkipped)
{
    const auto broken = folder.GetFile("audio/x.wav");
    broken.getParentDirectory().createDirectory();
    ASSERT_TRUE(broken.replaceWithText("not audio"));
    dialogs.files.push_back({broken});
    Invoke(CommandId::ImportAudioFilesAsMultisamples);

    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The text begins with a line break because the part about created multisamples, which would
    // stand in front of it, is empty.
    EXPECT_EQ(dialogs.Last().text, "\nSkipped 1 invalid audio files:\n'x.wav'");
    EXPECT_TRUE(Editor().GetBankMultiSamples().isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    EXPECT_FALSE(folder.GetFile("audio/Multisamples").exists());

    // Cancelling the chooser does nothing at all.
    Invoke(CommandId::ImportAudioFilesAsMultisamples);
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

// The framework's dialogs show the request while inspect runs on its window, once the window is on the screen;
// inspect may close it, else it is closed afterwards. The scripted dialogs answer again afterwards.
void ShowAndInspect(UserDialogs::Handler& dialogs, const UserDialogs::Request& request,
                    const std::function<void(juce::AlertWindow&)>& inspect)
{
    // ShowMessage blocks in a modal loop, so the window cannot be inspected from the code after
    // it. This timer ticks inside that loop and picks the window up once it is on the screen.
    struct Inspector : juce::Timer
    {
        void timerCallback() override
        {
            auto* window = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            const bool late = juce::Time::getMillisecondCounter() > deadline;
            // No alert window yet, or one not on the screen: try again at the next tick until the
            // deadline has passed.
            if(window == nullptr || !window->isShowing())
            {
                if(late)
                {
                    stopTimer();
                    ADD_FAILURE() << "no window was shown";
                    // Ends whatever is modal, because ShowMessage would otherwise not return and
                    // the test would hang instead of failing.
                    if(auto* modal = juce::Component::getCurrentlyModalComponent())
                        modal->exitModalState(0);
                }
                return;
            }
            // Stopped before inspecting: inspect may run the message loop itself, and a further
            // tick would then start a second inspection inside the first.
            stopTimer();
            inspect(*window);
            // Skipped if inspect has already closed the window.
            if(window->isCurrentlyModal())
                window->exitModalState(0);
        }

        std::function<void(juce::AlertWindow&)> inspect;
        // Ten seconds, counted from the creation of the inspector.
        juce::uint32 deadline = juce::Time::getMillisecondCounter() + 10000;
    } inspector;
    inspector.inspect = inspect;
    inspector.startTimer(10);
    // With no handler set, the framework's own dialogs are used. The fixture's handler is put back
    // after the window closes; a fatal assertion inside inspect leaves only the lambda, so that
    // line is still reached.
    UserDialogs::SetHandler(nullptr);
    UserDialogs::Get().ShowMessage(request);
    UserDialogs::SetHandler(&dialogs);
}

// Looks at direct children only and returns the first match in child order, or null if there is
// none. Classes derived from Type match too.
template <typename Type>
Type* ChildOfType(juce::Component& parent)
{
    for(auto* child : parent.getChildren())
        if(auto* found = dynamic_cast<Type*>(child))
            return found;
    return nullptr;
}

// Returns nothing because it uses fatal assertions. If one of them fails, this function ends and
// the calling test goes on.
void SaveScreenshot(const juce::Image& image, const juce::String& name)
{
    const juce::File build = Testing::BuildFolder();
    ASSERT_NE(build, juce::File());
    const juce::File output = build.getChildFile("screenshots/" + name);
    ASSERT_TRUE(output.getParentDirectory().createDirectory());
    // Removed first, since the stream would otherwise add the new picture behind the old one.
    output.deleteFile();
    juce::FileOutputStream stream(output);
    ASSERT_TRUE(stream.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE(png.writeImageToStream(image, stream));
    stream.flush();
    EXPECT_TRUE(stream.getStatus().wasOk());
}

// The summary of 520 imported files as the user sees it, kept as screenshots/ImportSummary.png and, scrolled to
// its end, ImportSummary-end.png in the build folder; then a summary of thousands of names.
TEST_F(BankConsolidationTest, ALargeImportSummaryIsOneFixedWindowWhoseTextBoxScrollsToEveryName)
{
    // Numbers padded to three digits, "Tone 001" to "Tone 520", so that sorting by name is also
    // sorting by number.
    juce::Array<juce::File> chosen;
    for(int i = 1; i <= 520; ++i)
        chosen.add(WriteAudio("many/Tone " + juce::String(i).paddedLeft('0', 3) + ".wav", 0.5f));
    dialogs.files.push_back(chosen);
    Invoke(CommandId::ImportAudioFilesAsMultisamples);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    ASSERT_EQ(Editor().GetBankMultiSamples().size(), 520);
    // A copy of the request the import really produced, which is then shown in the framework's own
    // window.
    const UserDialogs::Request summary = dialogs.Last();
    EXPECT_EQ(summary.title, "Import Multisamples");
    EXPECT_EQ(summary.message, "");

    juce::StringArray thousands;
    for(int i = 1; i <= 5000; ++i)
        thousands.add("'Name " + juce::String(i) + ".velkmultisample'");
    // Takes title and kind from the real summary and exchanges the text alone, which spares the
    // test importing 5000 files.
    UserDialogs::Request huge = summary;
    huge.text = "Created and imported 5000 new multisamples:\n" + thousands.joinIntoString(",\n");

    struct Case
    {
        const char* name;
        UserDialogs::Request request;
        const char* screenshot;
    };
    // No screenshot name for the second case, so no picture is saved for it.
    const Case cases[] = {{"520 names", summary, "ImportSummary"}, {"5000 names", huge, nullptr}};
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set by the callback. Without it a window that never came up would skip all the checks
        // inside unnoticed.
        bool inspected = false;
        ShowAndInspect(
            dialogs, c.request,
            [&](juce::AlertWindow& window)
            {
                inspected = true;
                EXPECT_EQ(window.getName(), "Import Multisamples");
                EXPECT_EQ(window.getAlertType(), juce::MessageBoxIconType::InfoIcon);
                // The same figures hold for 520 and for 5000 names: the window does not grow with
                // its text.
                EXPECT_EQ(window.getBounds().getWidth(), 750);
                EXPECT_EQ(window.getBounds().getHeight(), 350);
                const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
                EXPECT_TRUE(screen.contains(window.getScreenBounds())) << window.getScreenBounds().toString();

                auto* text = ChildOfType<juce::TextEditor>(window);
                auto* ok = ChildOfType<juce::TextButton>(window);
                ASSERT_NE(text, nullptr);
                ASSERT_NE(ok, nullptr);
                EXPECT_EQ(text->getWidth(), 605);
                EXPECT_EQ(text->getHeight(), 220);
                EXPECT_TRUE(text->isReadOnly());
                EXPECT_TRUE(text->isMultiLine());
                EXPECT_EQ(text->getText(), c.request.text);
                EXPECT_EQ(ok->getButtonText(), "OK");
                EXPECT_TRUE(window.getLocalBounds().contains(text->getBounds())) << text->getBounds().toString();
                EXPECT_TRUE(window.getLocalBounds().contains(ok->getBounds())) << ok->getBounds().toString();
                EXPECT_FALSE(ok->getBounds().intersects(text->getBounds()));
                EXPECT_GT(ok->getY(), text->getBottom());
                // Far more text than the box holds: the box scrolls.
                EXPECT_GT(text->getTextHeight(), 10 * text->getHeight());
                // The scroll bar belongs to the viewport inside the text editor, so that child has
                // to be found first.
                auto* scrollBar = ChildOfType<juce::Viewport>(*text) != nullptr
                                      ? &ChildOfType<juce::Viewport>(*text)->getVerticalScrollBar()
                                      : nullptr;
                ASSERT_NE(scrollBar, nullptr);
                EXPECT_TRUE(scrollBar->isVisible());
                if(c.screenshot != nullptr)
                    SaveScreenshot(Testing::PaintComponent(window), juce::String(c.screenshot) + ".png");

                // Every line can be scrolled into the box (every line of the first case, a spread of the
                // second).
                const juce::StringArray lines = juce::StringArray::fromLines(c.request.text);
                // The first text has 522 lines, and 522 / 300 is 1, so each line is visited. The
                // second has about 5000, which gives a step of 16. jmax keeps the step at 1 or
                // more for short texts, as a step of 0 would break the remainder below.
                const int step = juce::jmax(1, lines.size() / 300);
                // Position of the current line's first character in the whole text. It advances
                // for skipped lines too, by the length of the line and 1 for its line break.
                int start = 0;
                for(int line = 0; line < lines.size(); ++line)
                {
                    if(line % step == 0 || line == lines.size() - 1)
                    {
                        // Moving the caret makes the editor scroll to it. If the caret's rectangle
                        // then lies inside the box, the line can be reached.
                        text->setCaretPosition(start);
                        const auto caret = text->getCaretRectangle();
                        EXPECT_TRUE(text->getLocalBounds().contains(caret))
                            << "line " << line << " " << lines[line] << " at " << caret.toString();
                    }
                    start += lines[line].length() + 1;
                }
                // The last line was visited last, so the box is now scrolled to the end of the
                // text.
                if(c.screenshot != nullptr)
                    SaveScreenshot(Testing::PaintComponent(window), juce::String(c.screenshot) + "-end.png");

                // Escape presses OK, which closes it.
                EXPECT_TRUE(
                    static_cast<juce::Component&>(window).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
                // The window closes through the message loop, so the loop has to run before the
                // state can be checked.
                EXPECT_TRUE(Testing::RunMessageLoopUntil([&window] { return !window.isCurrentlyModal(); }));
            });
        EXPECT_TRUE(inspected);
    }
}
} // namespace
} // namespace Orvane::Common
