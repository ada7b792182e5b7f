// The multisample editor of the running application: its commands, imports, the key-zone panel, the zone bar and
// the sample editor with the files dropped on them.
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorSearchableListBox.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "KeyZoneComponent.h"
#include "KeyboardFixture.h"
#include "MultiSample.h"
#include "MultiSampleEditorComponent.h"
#include "MyAudioThumbnail.h"
#include "PaintingTestSupport.h"
#include "QuarvelApplication.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelLookAndFeel.h"
#include "QuarvelMainComponent.h"
#include "SampleData.pb.h"
#include "SampleEditorComponent.h"
#include "TemporaryFolder.h"
#include "TenthsText.h"
#include "TestSupport.h"
#include "UndoableTextButton.h"
#include "UndoableTextEditor.h"
#include "ValueEditWithLabelComponent.h"
#include "ValueSliderWithLabelAndEditComponent.h"
#include "WaveformComponent.h"
#include "WaveformFixtures.h"

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>

// The multisample editor's commands and document flows inside the running application: new, open, save, save as,
// import, reload, delete and auto-map, with every question and alert answered by scripted dialogs, files in a
// temporary folder.
namespace Orvane::Common
{
namespace
{
using KeyRanges = std::vector<std::pair<int, int>>;

// The helpers drive the running application the way a user would, with the dialogs scripted. An
// entry in `dialogs.files` answers one file chooser, and a chooser that finds no entry counts as
// cancelled. `dialogs.answers` holds button indices: in the unsaved-changes question 0 is OK and 1
// is Cancel. Shown messages and choosers pile up in `dialogs` until `Reset`, so many counts below
// are running totals.
class MultiSampleEditorCommandsTest : public Testing::ApplicationFixture
{
protected:
    // Imports the files through the command, as the user does, and waits for the first new zone's selection.
    void Import(const juce::Array<juce::File>& files)
    {
        // The chooser's answer has to be queued first: `invokeDirectly` with false runs the
        // command before it returns, so the chooser asks for its files inside the next call.
        dialogs.files.push_back(files);
        ASSERT_TRUE(Commands().invokeDirectly(CommandId::ImportAudioFiles, false));
        // The selection of a new zone arrives through the message loop, so the test has to pump
        // it. The wait ends as soon as some zone is selected; with a zone selected beforehand it
        // returns at once and proves nothing about the new ones. A failed ASSERT leaves this
        // helper, not the calling test.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Editor().GetSelectedKeyZoneIndex() != -1; }, 2000));
    }

    // Three zones from a.wav, b.wav and c.wav (original keys 48, 60, 72), not modified, no undo history.
    void ThreeZones()
    {
        // Auto-mapping puts each border halfway between two original keys: (48 + 60) / 2 = 54 and
        // (60 + 72) / 2 = 66. The zones therefore cover 0 to 54, 55 to 66 and 67 to 127, and the
        // first one is selected.
        Import({Audio("a.wav", 48), Audio("b.wav", 60), Audio("c.wav", 72)});
        Editor().GetUndoManager().clearUndoHistory();
        Model().modified = false;
        // Forgets the chooser that the import opened, so a test can count its own choosers and
        // messages from zero.
        dialogs.Reset();
    }

    // Bottom and top keys in the order of the zone list, which is the order of import and not
    // necessarily the order of the keys. Comparing two results therefore also checks that no zone
    // changed its place.
    KeyRanges Ranges()
    {
        KeyRanges ranges;
        for(auto* zone : Model().keyZones)
            ranges.emplace_back(zone->bottomKey.get(), zone->topKey.get());
        return ranges;
    }

    juce::StringArray ZoneFileNames()
    {
        juce::StringArray names;
        for(auto* zone : Model().keyZones)
            names.add(zone->sample->file.getFileName());
        return names;
    }

    // Asks the editor itself with a fresh info object whose flags start at zero, so the answer
    // reflects the state at this moment and not what the command manager may have noted earlier. A
    // command for which the editor sets no flag counts as enabled.
    bool IsEnabled(int commandId)
    {
        juce::ApplicationCommandInfo info(commandId);
        Editor().getCommandInfo(commandId, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }

    // The identity stored in a multisample file, read by the model itself.
    juce::Uuid StoredUuid(const juce::File& file)
    {
        // The undo manager is declared before the multisample that points to it, so it is
        // destroyed after it. Reading into a separate model leaves the one in the editor
        // untouched, which lets a test compare the stored identity with the edited one.
        juce::UndoManager undo;
        MultiSample read(&undo);
        // The reader gets a local copy of the file and a local folder list, so whatever it does to
        // them stays inside this helper.
        juce::File target = file;
        juce::StringArray folders;
        EXPECT_TRUE(application->ReadMultisample(&read, target, folders, false, nullptr, nullptr));
        return read.uuid;
    }

    juce::String Setting(const juce::String& key) { return Context().GetSettings().getValue(key); }
};

TEST_F(MultiSampleEditorCommandsTest, CommandsAreDescribedWithCtrlKeysAndFollowZonesSelectionAndBusy)
{
    namespace C = CommandId;
    juce::Array<juce::CommandID> registered;
    Editor().getAllCommands(registered);
    // Array comparison is sensitive to order and length, so a command that is added, dropped or
    // moved in the editor's list makes this fail.
    EXPECT_EQ(registered,
              juce::Array<juce::CommandID>({C::NewMultisample, C::OpenMultisample, C::SaveMultisample,
                                            C::SaveMultisampleAs, C::ReloadSelectedSample, C::ReloadAllSamples,
                                            C::ImportAudioFiles, C::DeleteSelectedKeyZone, C::AutoMapKeyZones}));

    struct Description
    {
        int id;
        const char* name;
        const char* description;
        juce::KeyPress key;
    };
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    // An empty `{}` in the last column is an invalid key press and stands for a command without a
    // shortcut. Save and Save As share the letter s and differ in the shift modifier alone.
    const Description descriptions[] = {
        {C::ImportAudioFiles, "Import Audio File(s)...", "Import audio file(s) as new key zone(s)", {'i', ctrl, 0}},
        {C::NewMultisample, "New Multisample", "Create a new multisample", {'n', ctrl, 0}},
        {C::OpenMultisample, "Open Multisample...", "Load a multisample", {'o', ctrl, 0}},
        {C::SaveMultisample, "Save Multisample...", "Save a multisample", {'s', ctrl, 0}},
        {C::SaveMultisampleAs,
         "Save Multisample As...",
         "Save a multisample",
         {'s', ctrl | juce::ModifierKeys::shiftModifier, 0}},
        {C::ReloadSelectedSample, "Reload Selected Sample", "Reload selected samples", {}},
        {C::ReloadAllSamples, "Reload All Samples", "Reload all samples for the current multisample", {'r', ctrl, 0}},
        {C::DeleteSelectedKeyZone, "Delete Selected Key Zone", "Delete key zone", {}},
        {C::AutoMapKeyZones, "Auto Map Key Zones", "Automatically map key zones based on their original keys", {}},
    };
    for(const auto& d : descriptions)
    {
        SCOPED_TRACE(d.name);
        juce::ApplicationCommandInfo info(d.id);
        Editor().getCommandInfo(d.id, info);
        EXPECT_EQ(info.shortName, d.name);
        EXPECT_EQ(info.description, d.description);
        EXPECT_EQ(info.categoryName, "Editing");
        const auto keys = Commands().getKeyMappings()->getKeyPressesAssignedToCommand(d.id);
        if(d.key.isValid())
        {
            // The whole list of assigned keys is compared, so a second shortcut for the same
            // command would fail as well as a missing one.
            EXPECT_EQ(keys, juce::Array<juce::KeyPress>({d.key}));
        }
        else
        {
            EXPECT_TRUE(keys.isEmpty());
        }
    }

    const juce::Array<int> all = {C::ImportAudioFiles, C::NewMultisample,        C::OpenMultisample,
                                  C::SaveMultisample,  C::SaveMultisampleAs,     C::ReloadSelectedSample,
                                  C::ReloadAllSamples, C::DeleteSelectedKeyZone, C::AutoMapKeyZones};
    // Checks one state of the editor twice: first that exactly the listed commands are enabled,
    // then that a busy device disables all nine whatever the zones and the selection are. The busy
    // flag has to be cleared at the end, or the next state would find everything disabled.
    const auto expectEnabled = [&](const juce::Array<int>& enabled)
    {
        for(int id : all)
            EXPECT_EQ(IsEnabled(id), enabled.contains(id)) << "command " << id;
        Context().deviceBusy = true;
        for(int id : all)
            EXPECT_FALSE(IsEnabled(id)) << "busy, command " << id;
        Context().deviceBusy = false;
    };
    {
        SCOPED_TRACE("no zones");
        expectEnabled({C::ImportAudioFiles, C::NewMultisample, C::OpenMultisample});
    }
    // The import leaves its first zone selected, which is what enables the two commands that work
    // on a selection, reload selected and delete.
    Import({Audio("a.wav", 48), Audio("b.wav", 60)});
    {
        SCOPED_TRACE("zones, one selected");
        expectEnabled(all);
    }
    Editor().SelectKeyZone(-1);
    {
        SCOPED_TRACE("zones, none selected");
        expectEnabled({C::ImportAudioFiles, C::NewMultisample, C::OpenMultisample, C::SaveMultisample,
                       C::SaveMultisampleAs, C::ReloadAllSamples, C::AutoMapKeyZones});
    }
    // Two zones are already there, so the loop fills the list up to the limit with zones that have
    // no audio. They go straight into the model because the import command is the thing that has
    // to be disabled once the list is full; saving stays possible.
    while(Model().keyZones.size() < MultiSample::maxKeyZones)
        Model().AddKeyZone(Model().CreateKeyZone());
    {
        SCOPED_TRACE("128 zones");
        EXPECT_FALSE(IsEnabled(C::ImportAudioFiles));
        EXPECT_TRUE(IsEnabled(C::SaveMultisample));
    }
}

TEST_F(MultiSampleEditorCommandsTest, NewAsksAboutUnsavedChangesAndStartsEmptyWithTheDefaultAuthor)
{
    Context().GetSettings().setValue("DefaultAuthorName", "Ada");
    // Leaves the model unmodified and without history, so the flag and the undo step asserted
    // below can come only from the change of name.
    ThreeZones();
    Model().name = "Strings";
    ASSERT_TRUE(Model().modified);
    ASSERT_TRUE(Editor().GetUndoManager().canUndo());

    dialogs.answers = {1}; // Cancel
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::NewMultisample, false));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Unsaved Changes");
    EXPECT_EQ(dialogs.shown[0].message, "Any unsaved changes in Multisample will be lost. Continue?");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray({"OK", "Cancel"}));
    // Cancel has to leave all of it alone: the zones, the name and also the modified flag, so that
    // the next attempt asks again.
    EXPECT_EQ(Model().keyZones.size(), 3);
    EXPECT_EQ(Model().name.get(), "Strings");
    EXPECT_TRUE(Model().modified);

    dialogs.Reset();
    dialogs.answers = {0}; // OK
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::NewMultisample, false));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(Model().keyZones.size(), 0);
    EXPECT_EQ(Model().name.get(), "");
    EXPECT_EQ(Model().author.get(), "Ada");
    EXPECT_FALSE(Model().modified);
    EXPECT_EQ(Editor().GetSelectedKeyZoneIndex(), -1);
    // A new multisample also drops the undo history. Steps kept from before would refer to zones
    // of a multisample that is no longer open.
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());

    // Nothing unsaved: no question.
    dialogs.Reset();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::NewMultisample, false));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MultiSampleEditorCommandsTest, TextTypedAndNotCommittedIsAChangeForEveryUnsavedChangesQuestion)
{
    // The zone ends at key 59, so there is room above it for the typed C5, which is key 72 when C4
    // is 60. The second case reads this zone and relies on the first one having been cancelled,
    // because OK would have emptied the list.
    Testing::AddZone(Model(), 0, 59);
    Editor().SelectKeyZone(0);
    auto& bank = Bank();
    const juce::File dropped = folder.GetFile("Dropped.velkbank");
    ASSERT_TRUE(dropped.replaceWithText("dropped"));
    const juce::File droppedMultiSample = folder.GetFile("Dropped.velkmultisample");
    ASSERT_TRUE(droppedMultiSample.replaceWithText("dropped"));
    // `field` is a function because it is called after the mode switch, `ask` triggers the
    // question, and `kept` checks that the typed text has reached its destination although the
    // question was answered with Cancel.
    struct Case
    {
        const char* name;
        bool bank;
        std::function<juce::Label&()> field;
        const char* typed;
        std::function<void()> ask;
        std::function<bool()> kept;
    };
    const Case cases[] = {
        {"multisample notes, new multisample", false, [&]() -> juce::Label& { return Editor().GetNotesEditor(); },
         "Bright", [&] { Commands().invokeDirectly(CommandId::NewMultisample, false); },
         [&] { return Model().userNotes.get() == "Bright"; }},
        {"zone top key, multisample dropped", false,
         [&]() -> juce::Label& { return Editor().GetKeyZonePanel().GetTopKeyField().GetValueEdit(); }, "C5",
         [&] { Editor().filesDropped({droppedMultiSample.getFullPathName()}, 0, 0); },
         [&] { return Model().keyZones[0]->topKey.get() == 72; }},
        {"bank notes, new bank", true, [&]() -> juce::Label& { return bank.GetMetaData().notesField; }, "Warm",
         [&] { Commands().invokeDirectly(CommandId::NewBank, false); },
         [&] { return bank.GetMetaData().notesField.getText() == "Warm"; }},
        {"bank name, bank dropped", true, [&]() -> juce::Label& { return bank.GetMetaData().nameField; }, "Pads",
         [&] { bank.filesDropped({dropped.getFullPathName()}, 0, 0); }, [&] { return bank.GetBankName() == "Pads"; }},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MainComponent().SetMode(c.bank ? QuarvelMainComponent::BankMode : QuarvelMainComponent::MultiSampleMode);
        // Both flags are cleared before the field is opened, so an unsaved-changes question can
        // have no other cause than the typed text.
        Model().modified = false;
        bank.bankChanged = false;
        juce::Label& field = c.field();
        field.showEditor();
        ASSERT_NE(field.getCurrentTextEditor(), nullptr);
        // With false the text editor sends no change message. The text then sits in the open
        // editor alone, as it does while a user is still typing, and the model knows nothing of
        // it.
        field.getCurrentTextEditor()->setText(c.typed, false);
        dialogs.Reset();
        dialogs.answers = {1}; // Cancel
        c.ask();
        EXPECT_EQ(dialogs.Texts(), juce::StringArray({juce::String("Unsaved Changes: Any unsaved changes in ") +
                                                      (c.bank ? "Bank" : "Multisample") + " will be lost. Continue?"}));
        // The open field has to be closed and its text committed before the modified flag is
        // looked at. In the other order the question would be skipped and the typed text lost.
        EXPECT_FALSE(field.isBeingEdited());
        EXPECT_TRUE(c.kept());
        EXPECT_TRUE(c.bank ? bank.bankChanged : Model().modified);
    }
}

TEST_F(MultiSampleEditorCommandsTest, SaveNeedsANameAndThenOpensTheNameEditor)
{
    ThreeZones();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    ASSERT_EQ(dialogs.Texts(), juce::StringArray({"Multisample Name: Please enter a multisample name before saving"}));
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    // The name is checked before the chooser opens, so a nameless multisample gets no file dialog
    // at all. The warning is followed by an open name field, where the user can type at once.
    EXPECT_TRUE(dialogs.choosers.empty());
    EXPECT_TRUE(Editor().GetNameEditor().isBeingEdited());
    EXPECT_EQ(Editor().GetMultiSamplePath(), "");
}

TEST_F(MultiSampleEditorCommandsTest, SaveProposesTheSanitisedNameAndSaveAsGivesANewIdentity)
{
    const juce::File samplesFolder = folder.GetFile("My Samples");
    ASSERT_TRUE(samplesFolder.createDirectory());
    Context().GetSettings().setValue("LastUsedMultisampleFolder", samplesFolder.getFullPathName());
    ThreeZones();
    // Sanitising takes out the colon, the slash and the angle brackets and leaves the spaces:
    // "Pad: A/B <1>" becomes "Pad AB 1". The file name returned by the chooser goes through the
    // same step, so "Pad|AB 1" is written as "PadAB 1".
    Model().name = "Pad: A/B <1>";
    const juce::Uuid before = Model().uuid;

    // First save: a chooser with the proposal; the chosen name is sanitised too.
    const juce::File first = samplesFolder.getChildFile("PadAB 1.velkmultisample");
    dialogs.files.push_back({samplesFolder.getChildFile("Pad|AB 1.velkmultisample")});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    ASSERT_EQ(dialogs.choosers.size(), 1u);
    EXPECT_EQ(dialogs.choosers[0].mode, UserDialogs::FileChooserMode::SaveFile);
    EXPECT_EQ(dialogs.choosers[0].title, "Select File Name for Multisample");
    EXPECT_EQ(dialogs.choosers[0].patterns, "*.velkmultisample");
    EXPECT_EQ(dialogs.choosers[0].start, samplesFolder.getChildFile("Pad AB 1.velkmultisample"));
    ASSERT_TRUE(first.existsAsFile());
    EXPECT_EQ(Editor().GetMultiSamplePath(), first.getFullPathName());
    EXPECT_FALSE(Model().modified);
    // The first save already gives a new identity, just as Save As does. Writing again to the same
    // file keeps it, as the next part shows.
    EXPECT_NE(Model().uuid, before);
    EXPECT_EQ(StoredUuid(first), Model().uuid);
    EXPECT_TRUE(dialogs.shown.empty());

    // Plain save of a saved multisample: no chooser, same identity.
    const juce::Uuid firstUuid = Model().uuid;
    Model().userNotes = "warm";
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    // Still the one chooser of the first save, because the dialogs were not reset in between.
    EXPECT_EQ(dialogs.choosers.size(), 1u);
    EXPECT_EQ(Model().uuid, firstUuid);
    EXPECT_FALSE(Model().modified);

    // Save As: a new file with a new identity; the next plain save goes there.
    const juce::File second = folder.GetFile("Other/Pad copy.velkmultisample");
    ASSERT_TRUE(second.getParentDirectory().createDirectory());
    dialogs.files.push_back({second});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisampleAs, false));
    ASSERT_TRUE(second.existsAsFile());
    EXPECT_NE(Model().uuid, firstUuid);
    EXPECT_EQ(StoredUuid(second), Model().uuid);
    // Save As must not touch the file it came from: that one keeps its own identity, so the two
    // files can be told apart.
    EXPECT_EQ(StoredUuid(first), firstUuid);
    // The folder of the chosen file replaces the one set at the start and is where the next
    // chooser would begin.
    EXPECT_EQ(Setting("LastUsedMultisampleFolder"), second.getParentDirectory().getFullPathName());
    Model().userNotes = "cold";
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    EXPECT_EQ(dialogs.choosers.size(), 2u);
    EXPECT_EQ(Editor().GetMultiSamplePath(), second.getFullPathName());

    // Every saved file joined the bank once, at the end, however often it was saved.
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 2);
    EXPECT_EQ(Bank().GetBankMultiSamples()[0]->file, first);
    EXPECT_EQ(Bank().GetBankMultiSamples()[1]->file, second);
    EXPECT_TRUE(Bank().bankChanged);
}

TEST_F(MultiSampleEditorCommandsTest, CancelledFailedAndUnlistedSavesChangeWhatTheyShould)
{
    ThreeZones();
    Model().name = "Keys";
    Model().modified = true;
    const juce::Uuid uuid = Model().uuid;

    // A cancelled chooser writes nothing and changes nothing.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisampleAs, false));
    EXPECT_EQ(dialogs.choosers.size(), 1u);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(Model().uuid, uuid);
    EXPECT_TRUE(Model().modified);
    EXPECT_EQ(Editor().GetMultiSamplePath(), "");

    // A file that can't be written (its folder is a file): reported, still modified, same identity, no file.
    ASSERT_TRUE(folder.GetFile("not a folder").replaceWithText("x"));
    const juce::File unwritable = folder.GetFile("not a folder/Keys.velkmultisample");
    dialogs.files.push_back({unwritable});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisampleAs, false));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_FALSE(unwritable.exists());
    EXPECT_TRUE(Model().modified);
    // The identity has to be the old one again after a failed write. Otherwise the open
    // multisample would carry an identity that no file has.
    EXPECT_EQ(Model().uuid, uuid);
    EXPECT_EQ(Editor().GetMultiSamplePath(), "");
    EXPECT_EQ(Bank().GetBankMultiSamples().size(), 0);

    // With "SaveMultiSampleAddsToBank" off the bank is left alone.
    Context().GetSettings().setValue("SaveMultiSampleAddsToBank", false);
    const juce::File saved = folder.GetFile("Keys.velkmultisample");
    dialogs.files.push_back({saved});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisampleAs, false));
    EXPECT_TRUE(saved.existsAsFile());
    EXPECT_FALSE(Model().modified);
    // A save that works but leaves the bank alone. The failed save above had added nothing either,
    // so the list has been empty all along and the bank counts as unchanged.
    EXPECT_EQ(Bank().GetBankMultiSamples().size(), 0);
    EXPECT_FALSE(Bank().bankChanged);
}

TEST_F(MultiSampleEditorCommandsTest, OpenReadsAFileAndAnUnreadableOneLeavesAnEmptyMultisample)
{
    ThreeZones();
    Model().name = "Choir";
    const juce::File saved = folder.GetFile("Choir.velkmultisample");
    // Written by the model directly, so the editor learns no path and the bank gets no entry from
    // it.
    ASSERT_TRUE(Model().WriteToFile(&Context(), saved.getFullPathName()));
    const KeyRanges savedRanges = Ranges();
    // The argument false starts a new multisample without asking, although the name was just
    // changed; the check further down that no message was shown depends on it.
    Editor().DoNewMultisample(false);

    // A cancelled chooser changes nothing.
    Model().name = "Draft";
    // Setting the name marked the model as modified. Without clearing the flag, the open command
    // would begin with the unsaved-changes question instead of the chooser.
    Model().modified = false;
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::OpenMultisample, false));
    ASSERT_EQ(dialogs.choosers.size(), 1u);
    EXPECT_EQ(dialogs.choosers[0].mode, UserDialogs::FileChooserMode::OpenFile);
    EXPECT_EQ(dialogs.choosers[0].title, "Select Multisample File");
    EXPECT_EQ(dialogs.choosers[0].patterns, "*.velkmultisample");
    EXPECT_EQ(Model().name.get(), "Draft");

    dialogs.files.push_back({saved});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::OpenMultisample, false));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(Model().name.get(), "Choir");
    EXPECT_EQ(Ranges(), savedRanges);
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"a.wav", "b.wav", "c.wav"}));
    // Opening also loads the audio of the zones, not just their ranges and file names.
    EXPECT_NE(Model().keyZones[0]->sample->source, nullptr);
    EXPECT_EQ(Editor().GetMultiSamplePath(), saved.getFullPathName());
    EXPECT_FALSE(Model().modified);
    // Filling the model from a file must not be something that can be undone, or undo would take
    // an opened multisample apart.
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());
    EXPECT_EQ(Setting("LastUsedMultisampleFolder"), folder.GetFolder().getFullPathName());
    EXPECT_TRUE(SelectionBecomes(0));

    // A damaged file: "File Error" and an empty new multisample in place of the one open.
    const juce::File damaged = folder.GetFile("Damaged.velkmultisample");
    ASSERT_TRUE(damaged.replaceWithText("not a multisample"));
    Editor().DoOpenMultisample(damaged.getFullPathName());
    EXPECT_EQ(dialogs.Texts(),
              juce::StringArray({"File Error: Unable to read file '" + damaged.getFullPathName() + "'"}));
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    // The multisample that was open is gone as well: a failed read leaves neither the old content
    // nor a half-read new one, and no path under which a later save could overwrite the damaged
    // file.
    EXPECT_EQ(Model().keyZones.size(), 0);
    EXPECT_EQ(Model().name.get(), "");
    EXPECT_EQ(Editor().GetMultiSamplePath(), "");
    EXPECT_FALSE(Model().modified);
    EXPECT_TRUE(SelectionBecomes(-1));
}

TEST_F(MultiSampleEditorCommandsTest, OnlyOneDroppedMultisampleFileIsTakenAndOpenedAfterTheQuestion)
{
    const juce::String multisample = folder.GetFile("x.velkmultisample").getFullPathName();
    // None of these files exists yet, so acceptance is decided by the number of paths and the
    // extension, with letter case ignored. A damaged file would be accepted here and reported when
    // it is opened.
    const struct
    {
        const char* name;
        juce::StringArray files;
        bool accepted;
    } cases[] = {
        {"one multisample", {multisample}, true},
        {"extension in capitals", {folder.GetFile("X.VELKMULTISAMPLE").getFullPathName()}, true},
        {"two multisamples", {multisample, folder.GetFile("y.velkmultisample").getFullPathName()}, false},
        {"an audio file", {folder.GetFile("a.wav").getFullPathName()}, false},
        {"a bank", {folder.GetFile("b.velkbank").getFullPathName()}, false},
        {"nothing", {}, false},
    };
    for(const auto& c : cases)
        EXPECT_EQ(Editor().isInterestedInFileDrag(c.files), c.accepted) << c.name;

    ThreeZones();
    Model().name = "Dropped";
    const juce::File saved = folder.GetFile("Dropped.velkmultisample");
    ASSERT_TRUE(Model().WriteToFile(&Context(), saved.getFullPathName()));
    Editor().DoNewMultisample(false);
    // The new name makes the empty multisample count as modified, which is what the drop has to
    // ask about.
    Model().name = "Unsaved";

    dialogs.answers = {1};
    Editor().filesDropped({saved.getFullPathName()}, 10, 10);
    EXPECT_EQ(dialogs.Texts(),
              juce::StringArray({"Unsaved Changes: Any unsaved changes in Multisample will be lost. Continue?"}));
    EXPECT_EQ(Model().name.get(), "Unsaved");

    // The second drop meets the same unsaved state, because Cancel changed nothing. With OK the
    // file is opened and its three zones come back.
    dialogs.answers = {0};
    Editor().filesDropped({saved.getFullPathName()}, 10, 10);
    EXPECT_EQ(Model().name.get(), "Dropped");
    EXPECT_EQ(Model().keyZones.size(), 3);
}

TEST_F(MultiSampleEditorCommandsTest, ImportTakesTheChosenFilesFromTheLastUsedFolder)
{
    const juce::File wavFolder = folder.GetFile("waves");
    ASSERT_TRUE(wavFolder.createDirectory());
    Context().GetSettings().setValue("LastUsedWaveFileFolder", wavFolder.getFullPathName());

    // Cancelled: nothing.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ImportAudioFiles, false));
    ASSERT_EQ(dialogs.choosers.size(), 1u);
    EXPECT_EQ(dialogs.choosers[0].mode, UserDialogs::FileChooserMode::OpenFiles);
    EXPECT_EQ(dialogs.choosers[0].title, "Select Audio File(s) For Import");
    EXPECT_EQ(dialogs.choosers[0].start, wavFolder);
    EXPECT_EQ(dialogs.choosers[0].patterns, "*.wav;*.wave;*.aif;*.aiff");
    EXPECT_EQ(Model().keyZones.size(), 0);

    Import({Audio("low.wav", 36), Audio("high.wav", 84)});
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"low.wav", "high.wav"}));
    // The border lies midway between the original keys, (36 + 84) / 2 = 60, and the outer zones
    // reach to the ends of the keyboard.
    EXPECT_EQ(Ranges(), (KeyRanges{{0, 60}, {61, 127}}));
    EXPECT_EQ(Editor().GetUndoManager().getUndoDescription(), "Add Key Zone");
}

TEST_F(MultiSampleEditorCommandsTest, ReloadReportsTheFirstMissingFileAndKeepsTheAudioLoadedBefore)
{
    ThreeZones();
    const juce::File a = folder.GetFile("a.wav");
    const juce::File b = folder.GetFile("b.wav");

    // All there: the count, with the plural.
    Audio("a.wav", 48, 300);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ReloadAllSamples, false));
    EXPECT_EQ(dialogs.Texts(), juce::StringArray({"Sample Reloaded: Reloaded 3 samples"}));
    EXPECT_EQ(Model().keyZones[0]->sample->source->numFrames, 300);

    // The second file missing: one error naming it, the third file is not read, the second keeps its audio.
    dialogs.Reset();
    ASSERT_TRUE(b.deleteFile());
    // The third file also gets a new length, 400 frames, which is how the test can see that it was
    // not read: its zone still has 100 frames after the reload has stopped at the missing second
    // file.
    Audio("c.wav", 72, 400);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ReloadAllSamples, false));
    EXPECT_EQ(dialogs.Texts(),
              juce::StringArray({"File Error: Unable to reload sample from '" + b.getFullPathName() + "'"}));
    ASSERT_NE(Model().keyZones[1]->sample->source, nullptr);
    EXPECT_EQ(Model().keyZones[1]->sample->source->numFrames, 100);
    EXPECT_EQ(Model().keyZones[2]->sample->source->numFrames, 100);

    // The selected sample alone.
    dialogs.Reset();
    Editor().SelectKeyZone(2);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ReloadSelectedSample, false));
    EXPECT_EQ(dialogs.Texts(), juce::StringArray({"Sample Reloaded: Reloaded sample from  'c.wav'"}));
    // Reloading by selection does reach the third file, so the 400 frames left unread above now
    // arrive.
    EXPECT_EQ(Model().keyZones[2]->sample->source->numFrames, 400);
    dialogs.Reset();
    Editor().SelectKeyZone(1);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ReloadSelectedSample, false));
    EXPECT_EQ(dialogs.Texts(),
              juce::StringArray({"File Error: Unable to reload sample from '" + b.getFullPathName() + "'"}));
    // A failed reload must not throw away the audio in memory. The zone goes on playing what was
    // loaded before its file disappeared.
    EXPECT_EQ(Model().keyZones[1]->sample->source->numFrames, 100);

    // One zone: no plural.
    dialogs.Reset();
    Editor().DoNewMultisample(false);
    Import({a});
    dialogs.Reset();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ReloadAllSamples, false));
    EXPECT_EQ(dialogs.Texts(), juce::StringArray({"Sample Reloaded: Reloaded 1 sample"}));
}

TEST_F(MultiSampleEditorCommandsTest, DeletingAZoneIsUndoneBackToItsPlaceAndRedoneOnTheSameZone)
{
    Import({Audio("a.wav", 36), Audio("b.wav", 48), Audio("c.wav", 60), Audio("d.wav", 72)});
    Editor().GetUndoManager().clearUndoHistory();
    // Plain pointers are kept to compare identity. Undo has to put the same zone object back, not
    // an equal copy, because later undo steps and the zone's own tree refer to that object.
    juce::Array<KeyZone*> zones;
    for(auto* zone : Model().keyZones)
        zones.add(zone);
    const KeyRanges before = Ranges();

    Editor().SelectKeyZone(1);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::DeleteSelectedKeyZone, false));
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"a.wav", "c.wav", "d.wav"}));
    // The zone list and the child trees are two views of the same content and have to stay in
    // step. If the counts differed, the list on screen and what is saved could disagree.
    EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren(), 3);
    EXPECT_TRUE(Model().modified);
    EXPECT_EQ(Editor().GetUndoManager().getUndoDescription(), "Delete Key Zone");
    // Deleting selects the zone before the deleted one: index 1 gives 0. For the first zone that
    // rule gives -1, no selection, as the end of this test shows.
    EXPECT_TRUE(SelectionBecomes(0));

    ASSERT_TRUE(Commands().invokeDirectly(juce::StandardApplicationCommandIDs::undo, false));
    ASSERT_EQ(Model().keyZones.size(), 4);
    for(int index = 0; index < 4; ++index)
    {
        EXPECT_EQ(Model().keyZones[index].get(), zones[index]);
        // The tree child has to return to the same index as the zone. Appending it at the end
        // would leave the list right but reorder the saved zones.
        EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getChild(index), zones[index]->tree);
    }
    EXPECT_EQ(Ranges(), before);
    EXPECT_TRUE(SelectionBecomes(1));

    ASSERT_TRUE(Commands().invokeDirectly(juce::StandardApplicationCommandIDs::redo, false));
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"a.wav", "c.wav", "d.wav"}));
    // Redo removes the same object again, which is possible because undo had reinserted that very
    // zone.
    EXPECT_FALSE(Model().keyZones.contains(zones[1]));

    // Deleting the first zone leaves no selection.
    Editor().SelectKeyZone(0);
    ASSERT_TRUE(SelectionBecomes(0));
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::DeleteSelectedKeyZone, false));
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"c.wav", "d.wav"}));
    EXPECT_TRUE(SelectionBecomes(-1));
}

TEST_F(MultiSampleEditorCommandsTest, AutoMapIsOneUndoStepAndAFailureRestoresTheRanges)
{
    ThreeZones();
    // Scramble the ranges, then map them back by original key (48, 60, 72).
    Model().adjustNeighbourZones = false;
    for(int index = 0; index < 3; ++index)
    {
        Model().keyZones[index]->bottomKey = 100 + index * 5;
        Model().keyZones[index]->topKey = 100 + index * 5 + 4;
    }
    Model().adjustNeighbourZones = true;
    const KeyRanges scrambled = Ranges();
    Editor().GetUndoManager().clearUndoHistory();

    // Auto-mapping prints a trace line for each border it sets. It is captured and dropped so that
    // it does not clutter the test output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::AutoMapKeyZones, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Ranges(), (KeyRanges{{0, 54}, {55, 66}, {67, 127}}));
    EXPECT_EQ(Editor().GetUndoManager().getUndoDescription(), "Auto Map Key Zones");
    EXPECT_TRUE(dialogs.shown.empty());
    // Six keys are rewritten by the mapping, yet a single undo brings all the scrambled ranges
    // back, so they were recorded as one transaction.
    ASSERT_TRUE(Editor().GetUndoManager().undo());
    EXPECT_EQ(Ranges(), scrambled);

    // Two zones at key 127 can't be mapped: the ranges come back and one undo leaves them as they are.
    Editor().DoNewMultisample(false);
    Import({Audio("x.wav", 36), Audio("y.wav", 48)});
    // Original keys are changed after the import, so the ranges remain as imported, 0 to 42 and 43
    // to 127, while the keys no longer allow a mapping.
    for(auto* zone : Model().keyZones)
        zone->originalKey = 127;
    Editor().GetUndoManager().clearUndoHistory();
    dialogs.Reset();
    const KeyRanges before = Ranges();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::AutoMapKeyZones, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dialogs.Texts(), juce::StringArray({"Auto Map Error: Auto Map failed to complete"}));
    EXPECT_EQ(Ranges(), before);
    // The failed attempt still leaves a step in the history. Undoing it has to be harmless, which
    // is why the ranges are compared once more afterwards.
    ASSERT_TRUE(Editor().GetUndoManager().canUndo());
    ASSERT_TRUE(Editor().GetUndoManager().undo());
    EXPECT_EQ(Ranges(), before);
}

TEST_F(MultiSampleEditorCommandsTest, TheZoneMenuOffersReloadRevealAndDelete)
{
    ThreeZones();
    Editor().SelectKeyZone(0);
    juce::Array<int> ids;
    juce::StringArray texts;
    // The menu is kept in a local variable because the iterator refers to it; iterating over a
    // temporary would read a menu that is already destroyed.
    const juce::PopupMenu menu = Editor().CreatePopupMenu();
    for(juce::PopupMenu::MenuItemIterator items(menu); items.next();)
    {
        // Separators are recorded as 0 so that their position is checked together with the
        // commands.
        ids.add(items.getItem().isSeparator ? 0 : items.getItem().itemID);
        texts.add(items.getItem().text);
    }
    EXPECT_EQ(ids, juce::Array<int>({CommandId::ReloadSelectedSample, CommandId::RevealInFinder, 0,
                                     CommandId::DeleteSelectedKeyZone}));
    EXPECT_EQ(texts,
              juce::StringArray({"Reload Selected Sample", "Show Sample in Finder", "", "Delete Selected Key Zone"}));
}

TEST_F(MultiSampleEditorCommandsTest, SwitchingToTheBankRefreshesTheFirstEntryOfTheEditedFileIgnoringCase)
{
    ThreeZones();
    Model().name = "Bells";
    const juce::File saved = folder.GetFile("Bells.velkmultisample");
    dialogs.files.push_back({saved});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 1);
    // The bank names the file in other letter case.
    Bank().GetListModel().multisamples[0]->file = folder.GetFile("BELLS.velkmultisample");

    Model().name = "Bells 2";
    // The edits are deliberately left unsaved. The imported zones still have the first one
    // selected, so the command has something to delete and two zones remain. The bank entry has to
    // show this state of the editor, not the one in the file.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::DeleteSelectedKeyZone, false));
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ShowBankEditor, false));
    const MultiSample& entry = *Bank().GetBankMultiSamples()[0];
    EXPECT_EQ(entry.name.get(), "Bells 2");
    EXPECT_EQ(entry.keyZones.size(), 2);
    // Refreshing replaces the content of the entry but not the path the bank knows it by.
    EXPECT_EQ(entry.file, folder.GetFile("BELLS.velkmultisample"));
}

//==================================================================================================================
// Driven end to end: the application is quit and started again with the saved file on its command line.

TEST_F(MultiSampleEditorCommandsTest, ImportedZonesSavedAsAMultisampleAreFoundAgainAfterARestart)
{
    Import({Audio("Piano C3.wav", 48), Audio("Piano C4.wav", 60), Audio("Piano C5.wav", 72)});
    Model().name = "Piano";
    const juce::File saved = folder.GetFile("Piano.velkmultisample");
    dialogs.files.push_back({saved});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisampleAs, false));
    ASSERT_TRUE(saved.existsAsFile());
    // Ranges, names and identity are copied out now, because the model they come from goes away
    // when the application stops.
    const KeyRanges ranges = Ranges();
    const juce::StringArray names = ZoneFileNames();
    const juce::Uuid uuid = Model().uuid;
    ASSERT_TRUE(dialogs.shown.empty());

    // A modified multisample would raise a question on quitting, so the restart is clean only if
    // the save cleared the flag.
    EXPECT_FALSE(Editor().IsMultiSampleModified());
    StopApplication();

    StartApplication({saved.getFullPathName()});
    // The file named on the command line is opened while the message loop runs, not before
    // `StartApplication` returns. The path is the sign that it has been read.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Editor().GetMultiSamplePath() == saved.getFullPathName(); }));
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::MultiSampleMode);
    EXPECT_EQ(Model().name.get(), "Piano");
    EXPECT_EQ(Ranges(), ranges);
    EXPECT_EQ(ZoneFileNames(), names);
    EXPECT_EQ(Model().uuid, uuid);
    // The audio is loaded again from the WAV files, which still lie in the temporary folder.
    for(auto* zone : Model().keyZones)
        EXPECT_NE(zone->sample->source, nullptr);
    EXPECT_FALSE(Model().modified);
    EXPECT_TRUE(SelectionBecomes(0));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MultiSampleEditorCommandsTest, TwoSavedMultisamplesJoinTheBankThatOpensAgainAfterARestart)
{
    const juce::File strings = folder.GetFile("Multisamples/Strings.velkmultisample");
    const juce::File brass = folder.GetFile("Multisamples/Brass.velkmultisample");
    ASSERT_TRUE(strings.getParentDirectory().createDirectory());
    Import({Audio("s1.wav", 48), Audio("s2.wav", 60)});
    Model().name = "Strings";
    dialogs.files.push_back({strings});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    // Asks nothing, because the save just before cleared the modified flag. It also clears the
    // selection, which the wait inside the next `Import` needs in order to notice the new zone.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::NewMultisample, false));
    Import({Audio("b1.wav", 40)});
    Model().name = "Brass";
    dialogs.files.push_back({brass});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    ASSERT_TRUE(dialogs.shown.empty());

    // Appended in the order saved, unsorted; showing the bank refreshes the edited one's entry and sorts by name.
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 2);
    // A save appends to the list and leaves the order alone. Sorting happens when the bank is
    // shown: Brass, saved second, then moves to row 0.
    EXPECT_EQ(Bank().GetBankMultiSamples()[0]->file, strings);
    EXPECT_EQ(Bank().GetBankMultiSamples()[1]->file, brass);
    EXPECT_TRUE(Bank().bankChanged);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ShowBankEditor, false));
    EXPECT_EQ(Bank().GetListModel().CellText(0, BankEditorComponent::MultiSampleListModel::NameColumn), "Brass");
    EXPECT_EQ(Bank().GetListModel().CellText(1, BankEditorComponent::MultiSampleListModel::NameColumn), "Strings");

    Bank().GetMetaData().name = "Orchestra";
    const juce::File bankFile = folder.GetFile("Banks/Orchestra.velkbank");
    ASSERT_TRUE(bankFile.getParentDirectory().createDirectory());
    dialogs.files.push_back({bankFile});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveBank, false));
    ASSERT_TRUE(bankFile.existsAsFile());
    EXPECT_FALSE(Bank().bankChanged);

    EXPECT_FALSE(Editor().IsMultiSampleModified());
    StopApplication();

    StartApplication({bankFile.getFullPathName()});
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Bank().GetBankPath() == bankFile.getFullPathName(); }));
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_EQ(Bank().GetBankName(), "Orchestra");
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 2);
    // Each entry is put into one line made of name, path and zone count. The lines are sorted
    // before they are compared, so the order in which the bank loads its entries does not matter
    // to this test.
    juce::StringArray entries;
    for(const auto* entry : Bank().GetBankMultiSamples())
        entries.add(entry->name.get() + " " + entry->file.getFullPathName() + " " +
                    juce::String(entry->keyZones.size()));
    entries.sort(false);
    juce::StringArray expected;
    expected.add("Brass " + brass.getFullPathName() + " 1");
    expected.add("Strings " + strings.getFullPathName() + " 2");
    EXPECT_EQ(entries, expected);
    EXPECT_FALSE(Bank().bankChanged);
    EXPECT_TRUE(dialogs.shown.empty());
}
} // namespace
} // namespace Orvane::Common

// Importing audio files into the multisample editor of a running application: the plan becomes one undo step,
// and failures are reported without changing the multisample.
namespace Orvane::Common
{
namespace
{
// These tests call the import functions of the editor directly, without commands or choosers, so
// they can look at the plan, the zones and the history separately. `editor`, `Model()`, `dialogs`
// and the temporary folder come from the fixture.
class MultiSampleImportTest : public Testing::MultiSampleEditorTest
{
protected:
    // Writes a small audio file with a rising pattern that repeats every 7 frames, from 0 to 0.6.
    // A negative `unityNote` leaves the root key out of the metadata, so the import has to find
    // another way to choose the zone's key. With the same name the file is written again.
    juce::File Audio(const juce::String& name, int unityNote = -1, int frames = 100)
    {
        Testing::AudioFileSpec spec;
        spec.frames = frames;
        spec.value = [](int, int frame) { return (frame % 7) * 0.1f; };
        if(unityNote >= 0)
            spec.metadata.set("MidiUnityNote", juce::String(unityNote));
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    // Existing zones as an opened multisample has them: in the list, without undo history.
    void AddZones(const KeyRanges& ranges, const juce::File& audio = {})
    {
        for(const auto& [bottom, top] : ranges)
        {
            KeyZone::Ptr zone = Model().CreateKeyZone();
            if(audio != juce::File())
            {
                EXPECT_TRUE(zone->ImportFromAudioFile(audio, false));
            }
            zone->bottomKey = bottom;
            zone->topKey = top;
            Model().AddKeyZone(zone);
        }
        // Building the zones may leave undo steps and the modified flag behind. Both are removed,
        // so that what a test finds afterwards was caused by the import it examines.
        editor->GetUndoManager().clearUndoHistory();
        Model().modified = false;
    }
};
} // namespace

TEST_F(MultiSampleImportTest, ImportIsOneUndoStepAndRedoBringsBackTheSameZonesWithoutReadingTheFiles)
{
    ASSERT_EQ(Model().keyZones.size(), 0);
    ASSERT_FALSE(editor->GetUndoManager().canUndo());
    // The files are not in the order of their keys on purpose: 60, 48, 72. The zones stay in file
    // order while the mapping works in key order, so the expected ranges start with 55 to 66.
    const juce::Array<juce::File> files{Audio("a.wav", 60), Audio("b.wav", 48), Audio("c.wav", 72)};
    testing::internal::CaptureStdout();
    editor->DoImportAudioFiles(files);
    juce::StringArray trace = juce::StringArray::fromLines(testing::internal::GetCapturedStdout());
    trace.removeEmptyStrings();
    // Three zones have two inner borders, and one trace line is printed for each. The zone numbers
    // in the text count by original key: zone 0 is the one with key 48, which is second in the
    // list.
    ASSERT_EQ(trace.size(), 2);
    EXPECT_TRUE(trace[0].startsWith("Automap - set zone 0 (orig key 48) top to 54 (with bottom 0), and zone 1 "
                                    "(orig key 60) bottom to 55"));
    EXPECT_TRUE(dialogs.shown.empty());

    ASSERT_EQ(Ranges(), (KeyRanges{{55, 66}, {0, 54}, {67, 127}}));
    EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren(), 3);
    EXPECT_TRUE(Model().modified);
    EXPECT_EQ(editor->GetUndoManager().getUndoDescription(), "Add Key Zone");
    std::vector<KeyZone*> added;
    for(auto* zone : Model().keyZones)
    {
        added.push_back(zone);
        ASSERT_NE(zone->sample->source, nullptr);
        EXPECT_NE(zone->sample->source->data, nullptr);
    }
    EXPECT_TRUE(SelectionBecomes(0));

    // Undo and redo must not need the files.
    for(const juce::File& file : files)
        ASSERT_TRUE(file.deleteFile());

    ASSERT_TRUE(editor->GetUndoManager().undo());
    EXPECT_EQ(Model().keyZones.size(), 0);
    EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren(), 0);
    // Nothing is left to undo, so the three added zones and the mapping of their ranges were a
    // single step.
    EXPECT_FALSE(editor->GetUndoManager().canUndo());
    EXPECT_TRUE(SelectionBecomes(-1));

    ASSERT_TRUE(editor->GetUndoManager().redo());
    ASSERT_EQ(Model().keyZones.size(), 3);
    for(int index = 0; index < 3; ++index)
    {
        // The same zone objects have to come back, with the trees that belong to them and the
        // audio they had loaded. The files were deleted above, so a redo that read them again
        // would fail.
        EXPECT_EQ(Model().keyZones[index].get(), added[static_cast<size_t>(index)]);
        EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getChild(index), added[(size_t) index]->tree);
        EXPECT_NE(Model().keyZones[index]->sample->source->data, nullptr);
    }
    EXPECT_EQ(Ranges(), (KeyRanges{{55, 66}, {0, 54}, {67, 127}}));
    EXPECT_TRUE(SelectionBecomes(0));
    EXPECT_TRUE(Model().IsValidZoneLayout());
}

TEST_F(MultiSampleImportTest, UndoOfADropThatSplitAZoneRestoresTheZoneInTheSameStep)
{
    AddZones({{36, 47}}, Audio("existing.wav"));
    KeyZonePlan plan;
    juce::StringArray invalid;
    // Building the plan and applying it are separate. Here two files are planned for a drop at key
    // 40, inside the zone from 36 to 47, and the two checks that follow show that planning alone
    // changes neither the ranges nor the history.
    ASSERT_TRUE(editor->BuildKeyZonePlanForImport(plan, {Audio("one.wav"), Audio("two.wav")}, false, invalid, 40));
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 47}}));
    EXPECT_FALSE(editor->GetUndoManager().canUndo());

    editor->AddKeyZones(plan);
    // The old zone keeps the keys below the drop, 36 to 39. The eight keys from 40 to 47 are
    // shared out evenly, four to each new zone.
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 39}, {40, 43}, {44, 47}}));
    EXPECT_TRUE(SelectionBecomes(1));

    // Shortening the existing zone and adding the two new ones belong to one transaction. Were
    // they separate steps, one undo would leave a gap from 40 to 47.
    ASSERT_TRUE(editor->GetUndoManager().undo());
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 47}}));
    EXPECT_FALSE(editor->GetUndoManager().canUndo());
    EXPECT_TRUE(SelectionBecomes(0));

    ASSERT_TRUE(editor->GetUndoManager().redo());
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 39}, {40, 43}, {44, 47}}));

    // A plan made for another zone list is not applied.
    editor->GetUndoManager().clearUndoHistory();
    // The plan was made when the list held one zone and now there are three. Applying it would
    // split zones it knows nothing about, so it is ignored, and the cleared history shows that not
    // even an empty step is recorded.
    editor->AddKeyZones(plan);
    EXPECT_EQ(Model().keyZones.size(), 3);
    EXPECT_FALSE(editor->GetUndoManager().canUndo());
}

TEST_F(MultiSampleImportTest, FailedImportsAreReportedAndAddNothing)
{
    const juce::File broken = folder.GetFile("broken.wav");
    // Looks like the beginning of a WAV file but has no format or data behind it. The other bad
    // file, gone.aiff, is not created at all; both kinds of failure are listed in the same
    // message.
    ASSERT_TRUE(broken.replaceWithText("RIFF0000WAVE"));
    KeyRanges everyKey;
    for(int key = 0; key < 128; ++key)
        everyKey.emplace_back(key, key);
    struct Case
    {
        const char* name;
        KeyRanges existing;
        juce::Array<juce::File> files;
        const char* title;
        const char* message;
    };
    // One bad file stops the whole import: fine.wav can be read, yet no zone is added for it. An
    // empty file list and a full zone list give the same message as a lack of free keys. Two zones
    // with original key 127 fail because no border between them is left.
    const Case cases[] = {
        {"unreadable files",
         {},
         {Audio("fine.wav"), broken, folder.GetFile("gone.aiff")},
         "File Error",
         "Invalid audio files: broken.wav, gone.aiff"},
        {"no free key", {{0, 127}}, {Audio("fine.wav")}, "File Error", "New zones will not fit"},
        {"no files", {}, {}, "File Error", "New zones will not fit"},
        {"128 zones", everyKey, {Audio("fine.wav")}, "File Error", "New zones will not fit"},
        {"two zones on the top key",
         {},
         {Audio("x.wav", 127), Audio("y.wav", 127)},
         "File Error",
         "New zones will not fit"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model().Clear({});
        AddZones(c.existing);
        dialogs.shown.clear();
        testing::internal::CaptureStdout();
        editor->DoImportAudioFiles(c.files);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, c.title);
        EXPECT_EQ(dialogs.shown[0].message, c.message);
        EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
        // Ranges, history and modified flag are all compared, so an import that began to add zones
        // and then withdrew them would be noticed if it left any trace.
        EXPECT_EQ(Ranges(), c.existing);
        EXPECT_FALSE(editor->GetUndoManager().canUndo());
        EXPECT_FALSE(Model().modified);
    }
}

TEST_F(MultiSampleImportTest, MultiSamplesOf4000000000BytesOrMoreAreRefused)
{
    // Eight header-only zones of 125,000,000 stereo frames make 4,000,000,000 bytes; the first is cut by 50
    // frames (200 bytes) so that a mono file of 100 frames reaches the limit exactly.
    const juce::File large = folder.GetFile("large.wav");
    // The file claims a length that it does not contain. That is enough for a size that is
    // computed from frame counts, and it spares the test from writing half a gigabyte of audio.
    ASSERT_TRUE(Testing::WriteLongWavHeader(large, 2, 125000000));
    AddZones({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, large);
    // The end offset names the last frame that is used, so 125000000 - 1 would be the whole file.
    // With 50 frames less, this zone counts 499,999,800 bytes and all eight together
    // 3,999,999,800.
    Model().keyZones[0]->sample->endOffsetSampleFrames = 125000000 - 1 - 50;
    editor->GetUndoManager().clearUndoHistory();

    // 100 mono frames of 2 bytes add 200 bytes and give exactly 4,000,000,000, which is already
    // refused. The 99 frames of the next import add 198 bytes and stay 2 below the limit.
    editor->DoImportAudioFiles({Audio("exact.wav", -1, 100)});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Import Error");
    EXPECT_EQ(dialogs.shown[0].message, "Unable to complete. Total Multisample size would exceed 4GB.");
    EXPECT_EQ(Model().keyZones.size(), 8);

    editor->DoImportAudioFiles({Audio("below.wav", -1, 99)});
    EXPECT_EQ(dialogs.shown.size(), 1u);
    ASSERT_EQ(Model().keyZones.size(), 9);
    EXPECT_EQ(Model().keyZones[8]->sample->file.getFileName(), "below.wav");
}

TEST_F(MultiSampleImportTest, SettingsGiveTheKeyDetectionAndKeepTheFolder)
{
    juce::PropertiesFile& settings = application->context->GetSettings();
    // The metadata and the name disagree on purpose: the file says 48 and the name says C4, which
    // is 60. Which of the two becomes the original key shows which source was used.
    const juce::File named = Audio("sub/Piano_C4.wav", 48);

    editor->DoImportAudioFiles({named});
    EXPECT_EQ(settings.getValue("LastUsedWaveFileFolder"), folder.GetFile("sub").getFullPathName());
    ASSERT_EQ(Model().keyZones.size(), 1);
    EXPECT_EQ(Model().keyZones[0]->originalKey.get(), 48);

    Model().Clear({});
    // With this setting the note in the file name wins over the metadata, so the same file now
    // gets original key 60.
    settings.setValue("ForceUseFileNameForKeyDetection", true);
    editor->DoImportAudioFiles({named});
    ASSERT_EQ(Model().keyZones.size(), 1);
    EXPECT_EQ(Model().keyZones[0]->originalKey.get(), 60);

    editor->DoImportAudioFiles({});
    EXPECT_EQ(settings.getValue("LastUsedWaveFileFolder", "unset"), "");
}
TEST_F(MultiSampleImportTest, ImportedZonesReachTheAuditionAndSoundOnTheirNote)
{
    QuarvelAudioProcessor& processor = *application->context->audioProcessor;
    processor.prepareToPlay(48000.0, 64);
    // The loudest sample of the next 1024 frames.
    const auto render = [&processor]
    {
        float loudest = 0.0f;
        for(int block = 0; block < 16; ++block)
        {
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
            loudest = std::max(loudest, buffer.getMagnitude(0, 64));
        }
        return loudest;
    };
    // The note is queued, and the next processed block picks it up. `noteOn` here uses MIDI
    // channel 1 and full velocity.
    ASSERT_TRUE(processor.AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 60, 1.0f)));
    EXPECT_EQ(render(), 0.0f); // nothing imported yet

    editor->DoImportAudioFiles({Audio("a.wav", 60, 4000)});
    ASSERT_EQ(Model().keyZones.size(), 1);
    Testing::RunPendingMessages(); // the history's change message publishes the multisample
    ASSERT_TRUE(processor.AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 60, 1.0f)));
    EXPECT_GT(render(), 0.0f);

    // Undo removes the zone from what plays as well; the sounding note runs out within the 4000 frames.
    ASSERT_TRUE(editor->GetUndoManager().undo());
    Testing::RunPendingMessages();
    // Four passes of 1024 frames make 4096, more than the 4000 frames of the sample, so the note
    // that was sounding has ended. Otherwise its tail would be mistaken for a sound of the note
    // sent next.
    for(int pass = 0; pass < 4; ++pass)
        render();
    ASSERT_TRUE(processor.AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 60, 1.0f)));
    EXPECT_EQ(render(), 0.0f);
}
} // namespace Orvane::Common

// The key-zone panel: which controls a zone enables and shows, the key and tenths conversions, the linked levels
// and the zone colour, each edit an undo step of the editor's undo manager.
namespace Orvane::Common
{
namespace
{
// The panel is tested on its own with a multisample and an undo manager, without an application
// around it. A test calls `beginNewTransaction` itself where it needs an undo step of its own,
// because setting a slider from code is not a mouse gesture.
class KeyZoneComponentTest : public ::testing::Test
{
protected:
    KeyZoneComponentTest() { panel.setBounds(0, 0, 1200, 85); }

    // Adds a zone over the whole keyboard: 0 channels gives one without audio, 1 mono, 2 stereo.
    // Calls do not replace each other, the zones pile up in the same multisample. The history is
    // cleared last, so the preparation cannot be undone by a test.
    KeyZone::Ptr Zone(int channels, bool fixedPitch = false)
    {
        Testing::MemoryAudio audio;
        audio.channels = channels;
        KeyZone::Ptr zone = Testing::AddZone(multiSample, 0, 127, channels > 0 ? &audio : nullptr);
        zone->fixedPitch = fixedPitch;
        undo.clearUndoHistory();
        return zone;
    }

    // The order of these members matters. JUCE has to be initialised before a component exists,
    // and the undo manager has to exist before the multisample and the panel that point to it.
    // Destruction runs the other way round.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undo;
    MultiSample multiSample{&undo};
    KeyZoneComponent panel{&undo, multiSample};
};
} // namespace

TEST_F(KeyZoneComponentTest, ZoneDecidesWhichControlsAreEnabledAndShownAndTheLevelCaption)
{
    struct Case
    {
        const char* name;
        int channels; // -1: no zone; 0: a zone without loaded audio
        bool fixedPitch;
        bool enabled;
        bool originalKeyEnabled;
        bool stereoControls;
        const char* levelCaption;
    };
    // Two things vary independently: fixed pitch takes away the original key, and a second channel
    // brings the right level and the link button. A zone without audio is treated like a mono one,
    // so its controls remain usable.
    const Case cases[] = {
        {"no zone", -1, false, false, false, false, "Level (%)"},
        {"zone without audio", 0, false, true, true, false, "Level (%)"},
        {"mono", 1, false, true, true, false, "Level (%)"},
        {"mono, fixed pitch", 1, true, true, false, false, "Level (%)"},
        {"stereo", 2, false, true, true, true, "Left Level (%)"},
        {"stereo, fixed pitch", 2, true, true, false, true, "Left Level (%)"},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        panel.SetKeyZone(c.channels < 0 ? nullptr : Zone(c.channels, c.fixedPitch));
        // The controls have different types, so the list names their common base class to let one
        // loop check them.
        for(juce::Component* control : std::initializer_list<juce::Component*>{
                &panel.GetBottomKeyField(), &panel.GetTopKeyField(), &panel.GetFixedPitchButton(),
                &panel.GetTuneControl(), &panel.GetLeftLevelControl()})
            EXPECT_EQ(control->isEnabled(), c.enabled) << control->getName();
        EXPECT_EQ(panel.GetOriginalKeyField().isEnabled(), c.originalKeyEnabled);
        EXPECT_EQ(panel.GetRightLevelControl().isVisible(), c.stereoControls);
        EXPECT_EQ(panel.GetLinkButton().isVisible(), c.stereoControls);
        EXPECT_EQ(panel.GetLeftLevelControl().GetCaption().getText(), c.levelCaption);
    }
}

TEST_F(KeyZoneComponentTest, ControlsShowTheZoneAndWriteItThroughTheUndoManager)
{
    KeyZone::Ptr zone = Zone(2);
    // Both values are chosen for their text: key 61 needs a sharp, and -125 tenths has to show as
    // -12.5, with sign and decimal place.
    zone->originalKey = 61;
    zone->tuneTenthsOfCents = -125;
    undo.clearUndoHistory();
    panel.SetKeyZone(zone);

    auto& originalKey = panel.GetOriginalKeyField().GetValueEdit();
    EXPECT_EQ(originalKey.valueToText((int) originalKey.getTextValue().getValue()), "C#4");
    auto& tune = panel.GetTuneControl();
    EXPECT_EQ(tune.GetSlider().getValue(), -125.0);
    EXPECT_EQ(tune.GetValueEdit().valueToText((int) tune.GetValueEdit().getTextValue().getValue()), "-12.5");

    // Starts a step of its own, so the undo below takes back just the move of the slider.
    undo.beginNewTransaction("Change Tune (cents)");
    tune.GetSlider().setValue(300.0);
    EXPECT_EQ(zone->tuneTenthsOfCents.get(), 300);
    undo.undo();
    EXPECT_EQ(zone->tuneTenthsOfCents.get(), -125);

    // Without a zone nothing is written anywhere.
    panel.SetKeyZone(nullptr);
    // The controls can still be moved from code, but the panel has let go of the zone. If it were
    // still connected, the zone shown last would be changed unseen.
    tune.GetSlider().setValue(500.0);
    panel.GetFixedPitchButton().setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(zone->tuneTenthsOfCents.get(), -125);
    EXPECT_FALSE(zone->fixedPitch.get());
}

TEST_F(KeyZoneComponentTest, FixedPitchDisablesTheOriginalKeyAtOnceAndUndoEnablesItAgain)
{
    KeyZone::Ptr zone = Zone(1);
    panel.SetKeyZone(zone);
    ASSERT_TRUE(panel.GetOriginalKeyField().isEnabled());

    undo.beginNewTransaction("Change Fixed Pitch");
    // With the synchronous notification the zone and the other controls are up to date when the
    // call returns, so no message loop is needed before the checks.
    panel.GetFixedPitchButton().setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(zone->fixedPitch.get());
    EXPECT_FALSE(panel.GetOriginalKeyField().isEnabled());
    undo.undo();
    EXPECT_FALSE(zone->fixedPitch.get());
    EXPECT_TRUE(panel.GetOriginalKeyField().isEnabled());
}

TEST_F(KeyZoneComponentTest, KeyFieldsReadNoteNamesAndKeepTheNeighbouringZonesLastKey)
{
    // The two zones meet between 59 and 60. A zone may push into its neighbour but has to leave it
    // one key: the lower one may reach 126 so that 127 remains, and the upper one may start at 1
    // so that 0 remains.
    KeyZone::Ptr lower = Testing::AddZone(multiSample, 0, 59);
    KeyZone::Ptr upper = Testing::AddZone(multiSample, 60, 127);
    undo.clearUndoHistory();

    auto& bottom = panel.GetBottomKeyField().GetValueEdit();
    auto& top = panel.GetTopKeyField().GetValueEdit();
    auto& original = panel.GetOriginalKeyField().GetValueEdit();
    // Without a zone the requested key passes unchanged.
    EXPECT_EQ(top.constraint(127), 127);
    EXPECT_EQ(bottom.constraint(0), 0);

    panel.SetKeyZone(lower);
    EXPECT_EQ(top.constraint(127), 126);
    panel.SetKeyZone(upper);
    EXPECT_EQ(bottom.constraint(0), 1);
    // No zone lies above the upper one, so nothing holds its top key back from the end of the
    // keyboard.
    EXPECT_EQ(top.constraint(127), 127);
    // The original key has no constraint: only its range.
    EXPECT_FALSE(original.constraint);
    EXPECT_EQ(original.minimum, 0);
    EXPECT_EQ(original.maximum, 127);

    // The three fields read text alike: a note name, with C4 as 60, or a plain key number. H is
    // not a note name here and gives no value instead of some default key. The large step of 12 is
    // an octave.
    for(auto* field : {&bottom, &top, &original})
    {
        EXPECT_EQ(field->textToValue("C4"), 60);
        EXPECT_EQ(field->textToValue("61"), 61);
        EXPECT_FALSE(field->textToValue("H4").has_value());
        EXPECT_EQ(field->maximumTextLength, 4);
        EXPECT_EQ(field->allowedCharacters, "ABCDEFGabcdefg#-0123456789");
        EXPECT_EQ(field->step, 1);
        EXPECT_EQ(field->largeStep, 12);
    }
}

TEST_F(KeyZoneComponentTest, TenthsBoxesReadTheLeadingNumberTruncatedAndTheSlidersStopAtTheirRange)
{
    struct Case
    {
        const char* text;
        int tenths;
    };
    // Digits beyond the first decimal are cut off toward zero, not rounded: 99.99 gives 999,
    // -12.57 gives -125 and -0.05 gives 0. Text after the number is ignored, and text without a
    // number counts as 0.
    for(const auto& c : {Case{"-0.05", 0}, Case{"99.99", 999}, Case{"12.34", 123}, Case{"-12.57", -125},
                         Case{"25", 250}, Case{"", 0}, Case{"abc", 0}, Case{"7.5x", 75}})
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToTenths(c.text), c.tenths);
    }
    EXPECT_EQ(TenthsToText(-125), "-12.5");
    EXPECT_EQ(TenthsToText(250), "25.0");

    auto& tune = panel.GetTuneControl();
    EXPECT_EQ(tune.GetSlider().getMinimum(), -999.0);
    EXPECT_EQ(tune.GetSlider().getMaximum(), 999.0);
    // The constraint works in tenths, so 1500 is the typed 150 cents and 999 is 99.9 cents.
    EXPECT_EQ(tune.GetValueEdit().constraint(1500), 999); // a typed 150 cents is cut to the range
    for(auto* level : {&panel.GetLeftLevelControl(), &panel.GetRightLevelControl()})
    {
        EXPECT_EQ(level->GetSlider().getMinimum(), -1000.0);
        EXPECT_EQ(level->GetSlider().getMaximum(), 1000.0);
        EXPECT_EQ(level->GetValueEdit().constraint(-2000), -1000);
    }
}

TEST_F(KeyZoneComponentTest, LinkedLevelsMoveTogetherAsOneUndoStep)
{
    KeyZone::Ptr zone = Zone(2);
    // The levels are signed tenths of a percent, here -10.0 and 30.0. They differ, so that any
    // mirroring from one side to the other would be visible.
    zone->leftLevelSignedTenthsOfPercent = -100;
    zone->rightLevelSignedTenthsOfPercent = 300;
    undo.clearUndoHistory();
    panel.SetKeyZone(zone);
    auto& left = panel.GetLeftLevelControl().GetSlider();
    auto& link = panel.GetLinkButton();

    // Unlinked, the levels are independent.
    undo.beginNewTransaction("Change Left Level (%)");
    left.setValue(50.0);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 300);
    // Change messages of the undo manager are delivered later through the message loop. They are
    // let through between the steps, so a late one cannot interfere with the next edit.
    Testing::RunPendingMessages();

    // Switching the link on sets both to 0.0 % in one step.
    link.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 0);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 0);
    EXPECT_EQ(undo.getUndoDescription(), "Change Stereo Levels");
    Testing::RunPendingMessages();

    undo.beginNewTransaction("Change Left Level (%)");
    // The move of one slider writes both levels within the transaction opened before it.
    left.setValue(250.0);
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 250);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 250);
    Testing::RunPendingMessages();

    // One undo restores both; undo is not mirrored.
    undo.undo();
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 0);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 0);
    undo.undo();
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 50);
    EXPECT_EQ(zone->rightLevelSignedTenthsOfPercent.get(), 300);
    Testing::RunPendingMessages();

    // Switching the link off changes nothing; the link stays as the user left it across zones.
    const int steps = undo.getNumActionsInCurrentTransaction();
    link.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(zone->leftLevelSignedTenthsOfPercent.get(), 50);
    EXPECT_EQ(undo.getNumActionsInCurrentTransaction(), steps);
    // Set without a notification, so the levels are not reset to 0 this time. What is tested is
    // that showing another zone does not change the state of the button.
    link.setToggleState(true, juce::dontSendNotification);
    panel.SetKeyZone(Zone(2));
    EXPECT_TRUE(link.getToggleState());
}

TEST_F(KeyZoneComponentTest, ChosenColourIsStoredOpaqueAndTheSameColourWritesNothing)
{
    KeyZone::Ptr zone = Zone(1);
    zone->color = (int) 0xff112233;
    undo.clearUndoHistory();
    auto& swatch = panel.GetColorSwatch();

    // Without a zone the swatch shows the background and a click does nothing.
    EXPECT_EQ(Testing::PixelAt(Testing::PaintComponent(swatch), 3, 3), CommonLookAndFeel::BackgroundColor.getARGB());
    swatch.mouseDown(Testing::MouseEventAt(swatch, {3.0f, 3.0f}, {3.0f, 3.0f}));
    // A colour picker would open as a window on the desktop, so a count of 0 means the click
    // opened none.
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);

    panel.SetKeyZone(zone);
    EXPECT_EQ(Testing::PixelAt(Testing::PaintComponent(swatch), 3, 3), 0xff112233u);

    juce::ColourSelector selector(juce::ColourSelector::showColourspace);
    selector.setCurrentColour(juce::Colour(0xff112233), juce::dontSendNotification);
    swatch.changeListenerCallback(&selector);
    // Choosing the colour the zone already has must not leave an undo step that does nothing
    // visible.
    EXPECT_FALSE(undo.canUndo());

    undo.beginNewTransaction("Change Zone Color");
    // The selector offers a half transparent colour. Only its red, green and blue are stored, and
    // the alpha becomes ff: 0x80445566 turns into 0xff445566.
    selector.setCurrentColour(juce::Colour(0x80445566), juce::dontSendNotification);
    swatch.changeListenerCallback(&selector);
    EXPECT_EQ((juce::uint32) zone->color.get(), 0xff445566u);
    undo.undo();
    EXPECT_EQ((juce::uint32) zone->color.get(), 0xff112233u);
}

TEST_F(KeyZoneComponentTest, LayoutPlacesTheRowsAndTheLinkButtonOfTheEditorsBand)
{
    panel.setBounds(0, 0, 1200, 85);
    EXPECT_EQ(panel.GetTitle().getBounds(), juce::Rectangle<int>(0, 0, 75, 30));
    EXPECT_EQ(panel.GetColorSwatch().getBounds(), juce::Rectangle<int>(75, 8, 30, 14));
    EXPECT_EQ(panel.GetBottomKeyField().getBounds(), juce::Rectangle<int>(15, 35, 150, 23));
    EXPECT_EQ(panel.GetTopKeyField().getBounds(), juce::Rectangle<int>(180, 35, 134, 23));
    // This row begins at 63 and the panel is 85 high, so 22 pixels are left for it, one fewer than
    // the height of 23 in the row above.
    EXPECT_EQ(panel.GetOriginalKeyField().getBounds(), juce::Rectangle<int>(15, 63, 150, 23 - 1));
    EXPECT_EQ(panel.GetFixedPitchButton().getBounds(), juce::Rectangle<int>(194, 63, 120, 22));
    // The button ends where the level controls begin, at 375 + 27 = 402, and reaches over parts of
    // both their rows, so that its bracket connects them.
    EXPECT_EQ(panel.GetLinkButton().getBounds(), juce::Rectangle<int>(375, 46, 27, 28));
    EXPECT_EQ(panel.GetLeftLevelControl().getBounds(), juce::Rectangle<int>(402, 35, 293, 20));
    EXPECT_EQ(panel.GetRightLevelControl().getBounds(), juce::Rectangle<int>(402, 60, 293, 20));
    EXPECT_EQ(panel.GetTuneControl().getBounds(), juce::Rectangle<int>(755, 35, 275, 20));
}

TEST_F(KeyZoneComponentTest, LinkButtonDrawsTheBracketOnlyWhenLinked)
{
    auto& link = panel.GetLinkButton();
    link.setSize(27, 28);
    const auto drawn = [&link](bool linked)
    {
        // Switched without a notification, because a real click on the link would also reset the
        // levels; here the drawing alone is of interest.
        link.setToggleState(linked, juce::dontSendNotification);
        return Testing::DrawnBounds(Testing::PaintImage(27, 28, [&link](juce::Graphics& g) { link.paint(g); }));
    };
    const auto open = drawn(false);
    const auto closed = drawn(true);
    // The padlock's body and shackle lie in the left 10 pixels; the bracket runs from x 16 to 23 over the height.
    EXPECT_EQ(open.getX(), 0);
    EXPECT_LE(open.getRight(), 11);
    EXPECT_EQ(closed.getRight(), 23);
    EXPECT_EQ(closed.getY(), 0);
    EXPECT_EQ(closed.getBottom(), 28);
}

TEST_F(KeyZoneComponentTest, WithoutAZoneTheKeyFieldsAreEmptyAndTheSlidersAreDimmed)
{
    QuarvelLookAndFeel look;
    panel.setLookAndFeel(&look);
    const auto paint = [](juce::Component& component)
    {
        return Testing::PaintImage(component.getWidth(), component.getHeight(),
                                   [&component](juce::Graphics& g) { component.paintEntireComponent(g, true); });
    };
    // Pixels inside a key field's outline that are not its background: its text.
    const auto textPixels = [&paint](ValueEditWithLabelComponent& field)
    {
        auto& edit = field.GetValueEdit();
        const auto image = paint(edit);
        int count = 0;
        for(int y = 1; y < image.getHeight() - 1; ++y)
            for(int x = 1; x < image.getWidth() - 1; ++x)
                if(Testing::PixelAt(image, x, y) != CommonLookAndFeel::TextEditBackgroundColor.getARGB())
                    ++count;
        return count;
    };
    const auto fields = {&panel.GetBottomKeyField(), &panel.GetTopKeyField(), &panel.GetOriginalKeyField()};

    panel.SetKeyZone(nullptr);
    for(auto* field : fields)
        EXPECT_EQ(textPixels(*field), 0) << field->getName();
    // The disabled sliders are painted before a zone is set and kept as images, because the same
    // controls are enabled afterwards. Both states have the value 0, so the thumb lies in the same
    // place and the pixels can be compared.
    const auto disabledTune = paint(panel.GetTuneControl().GetSlider());
    const auto disabledLevel = paint(panel.GetLeftLevelControl().GetSlider());

    KeyZone::Ptr zone = Zone(1);
    panel.SetKeyZone(zone);
    for(auto* field : fields)
        EXPECT_GT(textPixels(*field), 20) << field->getName();
    const auto enabledTune = paint(panel.GetTuneControl().GetSlider());
    const auto enabledLevel = paint(panel.GetLeftLevelControl().GetSlider());
    ASSERT_EQ(panel.GetTuneControl().GetSlider().getValue(), 0.0);

    // Same value, same place: the disabled slider is the enabled one at half strength.
    for(const auto& [disabled, enabled] :
        {std::pair(disabledTune, enabledTune), std::pair(disabledLevel, enabledLevel)})
    {
        EXPECT_FALSE(Testing::SameImages(disabled, enabled));
        // The thumb is found by its colour in the enabled picture. Its centre is then read in the
        // disabled one, where an alpha of about 128 of 255 means half strength; two steps either
        // way are allowed for rounding. No pixel may keep the full colour.
        const auto thumb = Testing::BoundsOfColour(enabled, CommonLookAndFeel::BlueHighlightColor);
        ASSERT_FALSE(thumb.isEmpty());
        const auto dimmed = disabled.getPixelAt(thumb.getCentreX(), thumb.getCentreY());
        EXPECT_LE(std::abs((int) dimmed.getAlpha() - 128), 2) << dimmed.toDisplayString(true);
        EXPECT_EQ(Testing::CountOfColour(disabled, CommonLookAndFeel::BlueHighlightColor), 0);
    }
    // The look and feel is a local variable and dies before the panel, which is a member of the
    // fixture, so it has to be detached first.
    panel.setLookAndFeel(nullptr);
}
} // namespace Orvane::Common

// The zone bar in a running application: a press selects, dragging an end resizes and dragging the body moves a
// zone as one undo step, within the neighbour rules; Backspace and Delete ask for the delete command.
namespace Orvane::Common
{
namespace
{
using Bar = QuarvelKeyboardComponent::ZoneBarComponent;

// Mouse events are built by hand and given straight to the bar, so no real pointer is needed. All
// of them lie at y 7. The press position is passed along with the current one, because a drag is
// measured from where it began.
class ZoneBarComponentTest : public Testing::KeyboardFixture
{
protected:
    juce::MouseEvent At(float x, float downX, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
    {
        return Testing::MouseEventAt(Bar(), {x, 7.0f}, {downX, 7.0f}, modifiers);
    }

    // x of the left (bottom) or right (top) handle of zone, inside the handle and over one of the zone's keys.
    float BottomHandleX(const KeyZone& zone)
    {
        // Five pixels in from the left edge of the bottom key. The other helper goes one pixel
        // back from the right edge of the top key, which is why it starts from `topKey + 1`.
        return zone.bottomKey.get() * QuarvelKeyboardComponent::noteWidth + 5.0f;
    }
    float TopHandleX(const KeyZone& zone)
    {
        return (zone.topKey.get() + 1) * QuarvelKeyboardComponent::noteWidth - 1.0f;
    }
};

/** Answers the delete command and counts how often it ran. */
class DeleteCommandRecorder : public juce::ApplicationCommandTarget
{
public:
    // Returning no next target ends the search here, so commands are not passed on to the editor
    // behind it.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override
    {
        commands.add(CommandId::DeleteSelectedKeyZone);
    }
    // `setInfo` fills in the texts but not the number, so the ID has to be set separately.
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        info.setInfo("Delete Zone", {}, "Edit", 0);
        info.commandID = id;
    }
    bool perform(const InvocationInfo& info) override
    {
        if(info.commandID == CommandId::DeleteSelectedKeyZone)
            ++deletions;
        return true;
    }
    int deletions = 0;
};

// A drag on one end of a zone. When `after` equals `zones` the test also expects that no undo step
// was recorded.
struct EndDragCase
{
    const char* name;
    Testing::KeyRanges zones;
    int zone;              // index of the dragged zone
    bool top;              // the top handle, else the bottom one
    std::vector<int> keys; // keys the pointer passes, in order
    Testing::KeyRanges after;
};

// A zone is grabbed at `fromKey` and dropped at `toKey`, and it moves by the difference between
// the two. Which key of the zone was grabbed therefore does not change its length.
struct MoveCase
{
    const char* name;
    Testing::KeyRanges zones;
    int zone;
    int fromKey;
    float pressOffset; // from the key's position, to press on the body of a narrow zone
    int toKey;
    Testing::KeyRanges after; // equal to zones: nothing changes and nothing is recorded
};
} // namespace

TEST_F(ZoneBarComponentTest, DraggingAnEndResizesTheZoneWithinItsNeighboursAsOneUndoStep)
{
    // An end may push the neighbour back but leaves it its last key: dragging the bottom to 10
    // stops at 21 because the zone below starts at 20. The pointer's last position decides, so the
    // path 31, 33, 36, 30 ends at 30. Passing the zone's own other end is ignored.
    const EndDragCase cases[] = {
        {"bottom past its own top changes nothing", {{40, 49}}, 0, false, {55, 60}, {{40, 49}}},
        {"bottom into the zone below stops one key above its bottom",
         {{20, 29}, {40, 49}},
         1,
         false,
         {35, 10},
         {{20, 20}, {21, 49}}},
        {"top into the zone above stops one key below its top",
         {{20, 29}, {40, 49}},
         0,
         true,
         {35, 60},
         {{20, 48}, {49, 49}}},
        {"top across several keys", {{20, 29}}, 0, true, {31, 33, 36, 30}, {{20, 30}}},
        {"top below its own bottom changes nothing", {{20, 29}}, 0, true, {10, 5}, {{20, 29}}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model().Clear({});
        AddZones(c.zones);
        const KeyZone& zone = *Model().keyZones[c.zone];
        const float pressX = c.top ? TopHandleX(zone) : BottomHandleX(zone);

        Bar().mouseDown(At(pressX, pressX));
        // The part is decided by the press, before any movement, and the same press selects the
        // zone.
        EXPECT_EQ(Bar().GetDragPart(), c.top ? Bar::TopKey : Bar::BottomKey);
        EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), c.zone);
        for(int key : c.keys)
            Bar().mouseDrag(At(BarX(key), pressX));
        Bar().mouseUp(At(BarX(c.keys.back()), pressX));
        EXPECT_EQ(Bar().GetDragPart(), Bar::None);
        EXPECT_EQ(Ranges(), c.after);

        if(c.after == c.zones)
        {
            EXPECT_FALSE(Undo().canUndo());
            continue;
        }
        EXPECT_EQ(Undo().getUndoDescription(), c.top ? "Change Top Key" : "Change Bottom Key");
        // The pointer passed several keys, and the neighbour may have changed as well. One undo
        // has to bring back all the ranges and leave the history empty.
        ASSERT_TRUE(Undo().undo());
        EXPECT_EQ(Ranges(), c.zones);
        EXPECT_FALSE(Undo().canUndo());
    }
}

TEST_F(ZoneBarComponentTest, MovingAZoneFollowsTheNeighbourRulesAsOneUndoStep)
{
    // Grabbing 15 and dropping at 30 shifts 10 to 19 by 15, to 25 to 34, and a wide neighbour from
    // 30 to 39 is cut to 35 to 39. A two-key neighbour is not cut: a shift by 11 gives 21 to 30,
    // and the moved zone gives up key 30. In the last case the moved zone has one key and would be
    // left with none.
    const MoveCase cases[] = {
        {"onto a wide neighbour above, which is shortened", {{10, 19}, {30, 39}}, 0, 15, 0, 30, {{25, 34}, {35, 39}}},
        {"onto a wide neighbour below, which is shortened", {{20, 29}, {40, 49}}, 1, 45, 0, 30, {{20, 24}, {25, 34}}},
        {"onto a two-key neighbour above: the moved zone gives up the key",
         {{10, 19}, {30, 31}},
         0,
         15,
         0,
         26,
         {{21, 29}, {30, 31}}},
        {"onto a two-key neighbour below: the moved zone gives up the key",
         {{30, 31}, {40, 49}},
         1,
         45,
         0,
         36,
         {{30, 31}, {32, 40}}},
        {"up past the last key, clamped", {{120, 127}}, 0, 122, 0, 127, {{125, 127}}},
        {"over another zone as a whole: refused",
         {{10, 19}, {25, 27}, {40, 49}},
         0,
         15,
         0,
         25,
         {{10, 19}, {25, 27}, {40, 49}}},
        {"one key onto a two-key neighbour: would turn inside out, cancelled",
         {{10, 10}, {20, 21}},
         0,
         10,
         -2.5f,
         21,
         {{10, 10}, {20, 21}}},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Model().Clear({});
        AddZones(c.zones);
        // A zone of one key is narrow, and a press at the usual place would catch one of its ends.
        // The offset of -2.5 moves the press onto the body, which the next check confirms.
        const float pressX = BarX(c.fromKey) + c.pressOffset;
        Bar().mouseDown(At(pressX, pressX));
        ASSERT_EQ(Bar().GetDragPart(), Bar::WholeZone);
        ASSERT_EQ(Bar().GetMovingZone().get(), Model().keyZones[c.zone]);
        // The drag-and-drop starts 5 pixels away (no real pointer drags here, so no image follows it); the
        // drop comes after the release, as the framework delivers it.
        Bar().mouseDrag(At(pressX + 6.0f, pressX));
        EXPECT_TRUE(Bar().IsZoneDragStarted());
        // The zone being moved has to be remembered beyond the release, because the drop is
        // delivered after it. Clearing it on mouse-up would make every move come to nothing.
        Bar().mouseUp(At(BarX(c.toKey), pressX));
        Bar().itemDropped({"zone", &Bar(), {juce::roundToInt(BarX(c.toKey)), 7}});
        EXPECT_EQ(Bar().GetMovingZone(), nullptr);
        EXPECT_EQ(Ranges(), c.after);
        // The flag has to be on again after a move, including the refused and cancelled ones. If
        // it stayed off, later key edits would no longer adjust the neighbours.
        EXPECT_TRUE(Model().adjustNeighbourZones);
        EXPECT_TRUE(Model().IsValidZoneLayout());

        if(c.after == c.zones)
        {
            EXPECT_FALSE(Undo().canUndo());
            continue;
        }
        EXPECT_EQ(Undo().getUndoDescription(), "Move Zone");
        ASSERT_TRUE(Undo().undo());
        EXPECT_EQ(Ranges(), c.zones);
        EXPECT_FALSE(Undo().canUndo());
    }
}

TEST_F(ZoneBarComponentTest, APressSelectsAtOnceTheFirstZoneOnTheKeyAndAShortDragMovesNothing)
{
    // The first two zones overlap, and key 17 belongs to both. The one that comes first in the
    // list is selected.
    AddZones({{10, 20}, {15, 30}, {40, 50}});
    const float x = BarX(17);
    Bar().mouseDown(At(x, x));
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 0);
    Bar().mouseDrag(At(x + 4.0f, x));
    EXPECT_FALSE(Bar().IsZoneDragStarted());
    Bar().mouseUp(At(x + 4.0f, x));
    // A drop that belongs to no press of this bar is ignored.
    Bar().itemDropped({"zone", &Bar(), {juce::roundToInt(BarX(60)), 7}});
    EXPECT_EQ(Ranges(), (Testing::KeyRanges{{10, 20}, {15, 30}, {40, 50}}));
    EXPECT_FALSE(Undo().canUndo());

    // Between zones, or outside the keys: nothing is hit.
    Bar::KeyType part = Bar::WholeZone;
    EXPECT_EQ(Bar().GetZoneAt({BarX(35), 7.0f}, part), nullptr);
    EXPECT_EQ(part, Bar::None);
    EXPECT_EQ(Bar().GetZoneAt({-20.0f, 7.0f}, part), nullptr);
    Bar().mouseDown(At(BarX(35), BarX(35)));
    // A press in a gap keeps the selection as it was instead of clearing it.
    EXPECT_EQ(editor->GetSelectedKeyZoneIndex(), 0);
}

TEST_F(ZoneBarComponentTest, BackspaceOrDeleteWithoutModifiersAsksForTheDeleteCommand)
{
    DeleteCommandRecorder recorder;
    // The recorder takes the place of the editor as the receiver of commands, so the test sees
    // whether the bar asks for the deletion without anything being deleted.
    application->context->commandManager->setFirstCommandTarget(&recorder);
    struct KeyCase
    {
        const char* name;
        juce::KeyPress key;
        bool used;
    };
    // A key with a modifier is reported as not used, so it stays available to other shortcuts.
    const KeyCase cases[] = {
        {"Backspace", juce::KeyPress(juce::KeyPress::backspaceKey), true},
        {"Delete", juce::KeyPress(juce::KeyPress::deleteKey), true},
        {"shift-Delete", juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0), false},
        {"command-Backspace", juce::KeyPress(juce::KeyPress::backspaceKey, juce::ModifierKeys::commandModifier, 0),
         false},
        {"a letter", juce::KeyPress('d'), false},
    };
    int expected = 0;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bar().keyPressed(c.key), c.used);
        expected += c.used ? 1 : 0;
        EXPECT_EQ(recorder.deletions, expected);
    }
    // The command manager keeps a plain pointer, and the recorder is about to go out of scope.
    application->context->commandManager->setFirstCommandTarget(nullptr);
}

TEST_F(ZoneBarComponentTest, DeleteOnTheBarRemovesTheSelectedZoneThroughTheEditorsCommand)
{
    AddZones({{10, 20}, {40, 50}, {60, 70}});
    // Commands now start at the application, from where the delete command finds its way to the
    // editor. This checks the whole path, where the test above checked just the request.
    application->context->commandManager->setFirstCommandTarget(application.get());
    editor->SelectKeyZone(1);
    EXPECT_TRUE(Bar().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    ASSERT_EQ(Model().keyZones.size(), 2);
    EXPECT_EQ(Model().keyZones[1]->bottomKey.get(), 60);
    ASSERT_TRUE(editor->GetUndoManager().undo());
    ASSERT_EQ(Model().keyZones.size(), 3);
    // Undo puts the zone back at index 1, between the other two, and not at the end of the list.
    EXPECT_EQ(Model().keyZones[1]->bottomKey.get(), 40);
    application->context->commandManager->setFirstCommandTarget(nullptr);
}

TEST_F(ZoneBarComponentTest, ZonesAreDrawnInTheirColoursWithTheSelectedOneOutlined)
{
    AddZones({{10, 20}, {40, 50}});
    editor->SelectKeyZone(1);
    const auto image = Testing::PaintComponent(Bar());
    // Four pixels into a key, away from the edges of the key. Row 7 shows the fill of a zone, and
    // row 0 is its upper edge, where the selected zone has an outline and the others show their
    // own colour.
    const auto PixelAtKey = [&](int key, int y)
    { return image.getPixelAt(juce::roundToInt(key * QuarvelKeyboardComponent::noteWidth + 4.0f), y).getARGB(); };
    EXPECT_EQ(PixelAtKey(15, 7), (juce::uint32) Model().keyZones[0]->color.get());
    EXPECT_EQ(PixelAtKey(45, 7), (juce::uint32) Model().keyZones[1]->color.get());
    EXPECT_EQ(PixelAtKey(45, 0), CommonLookAndFeel::TextColor.getARGB());
    EXPECT_EQ(PixelAtKey(15, 0), (juce::uint32) Model().keyZones[0]->color.get());
    EXPECT_EQ(PixelAtKey(30, 7), CommonLookAndFeel::BackgroundColor.getARGB());
}
} // namespace Orvane::Common

// The sample editor: offset constraints, the markers (hit order, dragging as one undo step), zoom and scrolling,
// and dropped audio files.
namespace Orvane::Common
{
namespace
{
using Waveform = SampleEditorComponent::WaveformComponent;

constexpr int rate = 48000;

// The editor is built with a null context, so these tests cover what works with an undo manager
// alone. The frame numbers are easy to convert: the default sample is one second long and fills
// 732 pixels at the whole-sample view.
class SampleEditorComponentTest : public ::testing::Test
{
protected:
    SampleEditorComponentTest()
    {
        // The waveform is 750 wide; its area 732 x 237 at y 18.
        editor.setBounds(0, 0, 1030, 300);
    }

    // One second of mono audio at 48000 Hz with the given offsets, shown in the editor.
    KeyZone::Ptr Show(int start, int loopStart, int end, bool oneShot, int frames = rate)
    {
        Testing::MemoryAudio audio;
        audio.frames = frames;
        audio.rate = rate;
        KeyZone::Ptr zone = Testing::AddZone(multiSample, 0, 127, &audio);
        Sample& sample = *zone->sample;
        sample.oneShot = oneShot;
        // The markers are set from the end backwards, so each new one lies at or before those
        // already set. The history is cleared afterwards, before the zone is shown.
        sample.endOffsetSampleFrames = end;
        sample.loopStartOffsetSampleFrames = loopStart;
        sample.normalStartOffsetSampleFrames = start;
        undo.clearUndoHistory();
        editor.SetKeyZone(zone);
        return zone;
    }

    Waveform& View() { return editor.GetWaveform(); }

    // The x of a frame in the waveform at the whole-sample view.
    static float XOf(int frame) { return (float) frame / rate * 732.0f; }

    juce::MouseEvent At(float x, float downX, juce::ModifierKeys modifiers = {})
    {
        return Testing::MouseEventAt(View(), {x, 100.0f}, {downX, 100.0f}, modifiers);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::UndoManager undo;
    MultiSample multiSample{&undo};
    SampleEditorComponent editor{nullptr, &undo};
};
} // namespace

TEST_F(SampleEditorComponentTest, OffsetEditsStoreOnlyValuesInsideTheOtherMarkers)
{
    struct Case
    {
        const char* name;
        bool oneShot;
        int marker; // 0 start, 1 loop start, 2 end
        int entered;
        int stored;
    };
    // Start 100, loop start 400, end 900 of 1000 frames.
    const Case cases[] = {
        {"negative start", false, 0, -5, 0},
        {"start past the loop start", false, 0, 500, 400},
        {"start inside", false, 0, 250, 250},
        {"one-shot start up to 8 before the end", true, 0, 950, 892},
        {"one-shot start may pass the loop start", true, 0, 600, 600},
        {"loop start before the start", false, 1, 50, 100},
        {"loop start within 8 of the end", false, 1, 895, 892},
        {"loop start inside", false, 1, 500, 500},
        {"end below loop start + 8", false, 2, 300, 408},
        {"one-shot end below start + 8", true, 2, 50, 108},
        {"end past the last frame", false, 2, 5000, 999},
        {"end inside", false, 2, 950, 950},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Show(100, 400, 900, c.oneShot, 1000);
        ValueEditWithLabelComponent* edits[] = {&editor.GetStartEdit(), &editor.GetLoopStartEdit(),
                                                &editor.GetEndEdit()};
        // The constraint is called as a function and writes nothing, so all three fields can be
        // checked with the same markers.
        EXPECT_EQ(edits[c.marker]->GetValueEdit().constraint(c.entered), c.stored);
        // The arrow keys and drags step inside the audio.
        EXPECT_EQ(edits[c.marker]->GetValueEdit().maximum, 999);
    }

    // Without a zone the value passes unchanged.
    editor.SetKeyZone(nullptr);
    EXPECT_EQ(editor.GetStartEdit().GetValueEdit().constraint(-5), -5);
    EXPECT_FALSE(editor.GetStartEdit().isEnabled());
    EXPECT_FALSE(editor.GetOneShotButton().isEnabled());
}

TEST_F(SampleEditorComponentTest, OneShotDisablesLoopStartAndLoopTuneAndHidesTheLoopMarker)
{
    KeyZone::Ptr zone = Show(0, 24000, 40000, false);
    EXPECT_TRUE(editor.GetLoopStartEdit().isEnabled());
    EXPECT_TRUE(editor.GetLoopTuneSlider().isEnabled());
    // The loop-start line lies at x 365.5 (half of each of two columns); the silence draws nothing.
    const float loopX = XOf(24000);
    const auto ground = CommonLookAndFeel::DarkBackgroundColor.getARGB();
    // Markers are numbered 0 for the start, 1 for the loop start and 2 for the end, and -1 means
    // none.
    EXPECT_EQ(View().GetMouseOverStartOffset(At(loopX, loopX)), 1);
    EXPECT_NE(Testing::PixelAt(Testing::PaintComponent(View()), 365, 100), ground);

    undo.beginNewTransaction("Change One Shot");
    editor.GetOneShotButton().setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(zone->sample->oneShot.get());
    EXPECT_FALSE(editor.GetLoopStartEdit().isEnabled());
    EXPECT_FALSE(editor.GetLoopTuneSlider().isEnabled());
    // A one-shot has no loop, so the line is neither drawn nor can it be grabbed. A hidden marker
    // that still caught the pointer would be dragged by accident.
    EXPECT_EQ(View().GetMouseOverStartOffset(At(loopX, loopX)), -1);
    EXPECT_EQ(Testing::PixelAt(Testing::PaintComponent(View()), 365, 100), ground);

    undo.undo();
    EXPECT_TRUE(editor.GetLoopStartEdit().isEnabled());
    EXPECT_TRUE(editor.GetLoopTuneSlider().isEnabled());
}

TEST_F(SampleEditorComponentTest, LoopTuneShowsCentsAndStopsAtItsRange)
{
    KeyZone::Ptr zone = Show(0, 0, 40000, false);
    zone->sample->loopTuneTenthsOfCents = 125;
    auto& tune = editor.GetLoopTuneSlider();
    auto& box = tune.GetValueEdit();
    EXPECT_EQ(box.valueToText((int) box.getTextValue().getValue()), "12.5");
    EXPECT_EQ(box.textToValue("-12.57"), -125);
    EXPECT_EQ(tune.GetSlider().getMinimum(), -999.0);
    EXPECT_EQ(tune.GetSlider().getMaximum(), 999.0);
    // The slider stops at 999, so a value that is far too high reaches the sample as 99.9 cents.
    tune.GetSlider().setValue(5000.0);
    EXPECT_EQ(zone->sample->loopTuneTenthsOfCents.get(), 999);
}

TEST_F(SampleEditorComponentTest, MarkersAtOneFrameAreGrabbedEndFirstThenLoopStartThenStart)
{
    // Eight frames are a tenth of a pixel here: all three markers share a pixel.
    KeyZone::Ptr zone = Show(1000, 1000, 1008, false);
    const float x = XOf(1000);
    // The end comes first, so a marker lying on top of the others can be pulled away from them.
    // The test then takes the markers out one after the other: the end is moved away, and one-shot
    // removes the loop start.
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x, x)), 2);
    zone->sample->endOffsetSampleFrames = 40000;
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x, x)), 1);
    zone->sample->oneShot = true;
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x, x)), 0);

    // The grip reaches 3.5 pixels either side of the line.
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x + 3.4f, x)), 0);
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x + 4.0f, x)), -1);
    EXPECT_EQ(View().GetMouseOverStartOffset(At(x - 3.6f, x)), -1);
    // Pointer moves mark the marker under the pointer.
    View().mouseMove(At(x, x));
    EXPECT_EQ(View().GetHoverMarker(), 0);
    View().mouseMove(At(x + 50.0f, x + 50.0f));
    EXPECT_EQ(View().GetHoverMarker(), -1);
}

TEST_F(SampleEditorComponentTest, DraggingAMarkerBackAndForthIsOneUndoStep)
{
    KeyZone::Ptr zone = Show(0, 10000, 40000, false);
    const float x = XOf(40000);

    // A press without movement leaves no undo step.
    View().mouseDown(At(x, x));
    EXPECT_EQ(View().GetDragMarker(), 2);
    // A click on a marker selects it and changes nothing. An empty undo step here would cost the
    // user an undo without effect.
    View().mouseUp(At(x, x));
    EXPECT_FALSE(undo.canUndo());

    View().mouseDown(At(x, x));
    View().mouseDrag(At(x + 50.0f, x));
    // 50 pixels of 1/732 s each at 48000 Hz, truncated.
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 40000 + 3278);
    // The offset is worked out from the press and not from the last position: 20 pixels left of
    // the press gives 40000 - 1311, although the marker had already moved to 43278. Rounding
    // errors therefore cannot add up during a long drag.
    View().mouseDrag(At(x - 20.0f, x));
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 40000 - 1311);
    // 600 pixels are 39344 frames and would give 656, before the loop start. The marker stops 8
    // frames after it, and on the way back to the right it stops at the last frame, 47999.
    View().mouseDrag(At(x - 600.0f, x));
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 10008); // loop start + 8
    View().mouseDrag(At(x + 300.0f, x));
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), rate - 1);
    View().mouseUp(At(x + 300.0f, x));
    EXPECT_EQ(View().GetDragMarker(), -1);
    // The marker is no longer being dragged but stays selected, which is what the zoom centres on.
    EXPECT_EQ(View().GetSelectedMarker(), 2);

    EXPECT_EQ(undo.getUndoDescription(), "Change Offset");
    undo.undo();
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 40000);
    EXPECT_FALSE(undo.canUndo());

    // The start stops at the loop start; a press beside every marker does nothing.
    View().mouseDown(At(XOf(0), XOf(0)));
    View().mouseDrag(At(XOf(0) + 700.0f, XOf(0)));
    EXPECT_EQ(zone->sample->normalStartOffsetSampleFrames.get(), 10000);
    View().mouseUp(At(XOf(0) + 700.0f, XOf(0)));
    // Pixel 300 is about frame 19672, well away from the loop start at 10000 and the end at 40000.
    View().mouseDown(At(300.0f, 300.0f));
    EXPECT_EQ(View().GetDragMarker(), -1);
}

TEST_F(SampleEditorComponentTest, HorizontalZoomCentresOnTheSelectedMarkerInsideTheSample)
{
    struct Case
    {
        const char* name;
        int endFrame; // the end marker is selected
        double zoom;
        double visibleStart;
        double visibleEnd;
    };
    // The width shrinks from 1 second over an eighth to 0.0005 seconds. Frame 10 lies at about
    // 0.0002 s, so a centred view would begin before 0; it is pushed to the right with its width
    // unchanged. The last frame is treated the same way at the other end.
    const Case cases[] = {
        {"whole sample at zoom 0", 24000, 0.0, 0.0, 1.0},
        {"0.0005 s at zoom 1", 24000, 1.0, 0.5 - 0.00025, 0.5 + 0.00025},
        {"an eighth at zoom 0.5", 24000, 0.5, 0.5 - 0.0625, 0.5 + 0.0625},
        {"near the start: pushed right", 10, 1.0, 0.0, 0.0005},
        {"near the end: pushed left", rate - 1, 1.0, 1.0 - 0.0005, 1.0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 47000 is not the end frame of any case, so the assignment that follows is a real change,
        // and that change is what selects the end marker.
        KeyZone::Ptr zone = Show(0, 0, 47000, true);
        zone->sample->endOffsetSampleFrames = c.endFrame; // selects the end marker
        ASSERT_EQ(View().GetSelectedMarker(), 2);
        editor.horizontalZoomSlider.setValue(c.zoom, juce::sendNotificationSync);
        View().UpdateHorizontalZoomFactor();
        const auto visible = View().GetVisibleRange();
        EXPECT_NEAR(visible.getStart(), c.visibleStart, 1e-6);
        EXPECT_NEAR(visible.getEnd(), c.visibleEnd, 1e-6);
        EXPECT_NEAR(View().GetScrollBar().getCurrentRangeStart(), c.visibleStart, 1e-6);
        // Goes back to the whole sample, so the next case does not start from a zoomed view.
        editor.horizontalZoomSlider.setValue(0.0, juce::sendNotificationSync);
    }
}

TEST_F(SampleEditorComponentTest, ShiftArrowsZoomAndPlainArrowsAndDraggingScroll)
{
    KeyZone::Ptr zone = Show(0, 0, 40000, true);
    auto& horizontal = editor.horizontalZoomSlider;
    auto& vertical = editor.verticalZoomSlider;
    EXPECT_TRUE(View().keyPressed(juce::KeyPress(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR(horizontal.getValue(), 0.1, 1e-9);
    EXPECT_TRUE(View().keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR(vertical.getValue(), 1.375, 1e-9);
    EXPECT_TRUE(View().keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    // Down undoes exactly what up did, from 1.375 back to 1.0.
    EXPECT_NEAR(vertical.getValue(), 1.0, 1e-9);
    EXPECT_FALSE(View().keyPressed(juce::KeyPress('x', juce::ModifierKeys::shiftModifier, 0)));
    Testing::RunPendingMessages();

    // A double click returns each slider to its rest.
    horizontal.setValue(0.7, juce::sendNotificationSync);
    vertical.setValue(3.0, juce::sendNotificationSync);
    horizontal.mouseDoubleClick(Testing::MouseEventAt(horizontal, {5.0f, 5.0f}, {5.0f, 5.0f}));
    vertical.mouseDoubleClick(Testing::MouseEventAt(vertical, {5.0f, 5.0f}, {5.0f, 5.0f}));
    EXPECT_EQ(horizontal.getValue(), 0.0);
    EXPECT_EQ(vertical.getValue(), 1.0);

    // Scrolling keeps the width of the view.
    horizontal.setValue(0.5, juce::sendNotificationSync);
    // At zoom 0.5 the view is an eighth of a second wide. Scrolling may move it but not change
    // that width, so it is compared again after each move.
    const double width = View().GetVisibleRange().getLength();
    View().scrollBarMoved(&View().GetScrollBar(), 0.75);
    EXPECT_NEAR(View().GetVisibleRange().getStart(), 0.75, 1e-9);
    EXPECT_NEAR(View().GetVisibleRange().getLength(), width, 1e-9);
    EXPECT_NEAR(View().GetScrollBar().getCurrentRangeStart(), 0.75, 1e-9);

    // A marker dragged past the edge of the view takes the view along.
    const float x = (float) ((40000.0 / rate - 0.75) / width * 732.0);
    View().mouseDown(At(x, x));
    ASSERT_EQ(View().GetDragMarker(), 2);
    View().mouseDrag(At(x + 400.0f, x));
    const double at = zone->sample->endOffsetSampleFrames.get() / (double) rate;
    // The view follows so far that the marker sits on its right edge. The start moves with it, and
    // the zoom stays as it was.
    EXPECT_NEAR(View().GetVisibleRange().getEnd(), at, 1e-6);
    EXPECT_NEAR(View().GetVisibleRange().getLength(), width, 1e-9);
    View().mouseUp(At(x + 400.0f, x));

    // Without a zone the sliders rest and hide.
    editor.SetKeyZone(nullptr);
    EXPECT_EQ(horizontal.getValue(), 0.0);
    EXPECT_FALSE(horizontal.isVisible());
    EXPECT_FALSE(vertical.isVisible());
}

TEST_F(SampleEditorComponentTest, OnlyOneAudioFileIsAcceptedForADrop)
{
    struct Case
    {
        const char* name;
        juce::StringArray files;
        bool accepted;
    };
    // The paths need not exist, because just the count and the extension are looked at. A file
    // that turns out to be unreadable is dealt with after the drop.
    const Case cases[] = {
        {"one WAV", {"/tmp/a.wav"}, true},
        {"upper-case extension", {"/tmp/a.WAV"}, true},
        {"wave", {"/tmp/a.wave"}, true},
        {"AIFF", {"/tmp/a.aif"}, true},
        {"aiff", {"/tmp/a.aiff"}, true},
        {"two WAVs", {"/tmp/a.wav", "/tmp/b.wav"}, false},
        {"text file", {"/tmp/a.txt"}, false},
        {"folder-like name", {"/tmp/samples"}, false},
        {"nothing", {}, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(View().isInterestedInFileDrag(c.files), c.accepted);
    }
}

TEST_F(SampleEditorComponentTest, ReplaceSampleAsksFirstAndKeepsTheOldSampleWhenTheNewFileCannotBeRead)
{
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
    Testing::AudioFileSpec spec;
    spec.channels = 2;
    spec.frames = 2000;
    spec.value = [](int channel, int) { return channel == 0 ? 0.5f : -0.5f; };
    const juce::File stereo = folder.GetFile("Stereo Pad.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(stereo, spec));
    const juce::File broken = folder.GetFile("Broken.wav");
    ASSERT_TRUE(broken.replaceWithText("not audio"));

    KeyZone::Ptr zone = Show(0, 0, 40000, true);
    const juce::File original = zone->sample->file;

    // Cancel changes nothing.
    dialogs.answers = {1};
    View().filesDropped({stereo.getFullPathName()}, 10, 10);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Replace Sample");
    EXPECT_EQ(dialogs.shown[0].message, "Replace sample in this zone with 'Stereo Pad.wav'?");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    EXPECT_EQ(zone->sample->file, original);

    // A file that can't be read keeps the old audio and path, and says so.
    dialogs.answers = {0};
    View().filesDropped({broken.getFullPathName()}, 10, 10);
    EXPECT_EQ(zone->sample->file, original);
    ASSERT_NE(zone->sample->source, nullptr);
    EXPECT_EQ(zone->sample->source->numFrames, rate);
    // The messages add up, as the dialogs are not reset: the cancelled question, the second
    // question and the error that followed it.
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2].title, "File Error");

    // A readable file replaces the audio; the view shows it at once.
    dialogs.answers = {0};
    View().filesDropped({stereo.getFullPathName()}, 10, 10);
    EXPECT_EQ(zone->sample->file, stereo);
    ASSERT_NE(zone->sample->source, nullptr);
    EXPECT_EQ(zone->sample->source->numChannels, 2);
    EXPECT_EQ(zone->sample->source->numFrames, 2000);
    // The old end at 40000 lies beyond the new audio of 2000 frames and is pulled back to the last
    // of them. An end left outside would make playback and drawing run past the data.
    EXPECT_EQ(zone->sample->endOffsetSampleFrames.get(), 1999); // kept inside the new audio
    EXPECT_EQ(View().GetThumbnail().getNumChannels(), 2);
    EXPECT_EQ(View().GetInfoLabel().getText(), "Stereo Pad.wav   16-bit   48000 Hz");
}
} // namespace Orvane::Common

// A picture of the sample editor with a loaded stereo sample and its three markers, kept as
// screenshots/SampleEditor.png in the build folder for a look by eye.
namespace Orvane::Common
{
TEST(SampleEditorScreenshot, StereoSampleWithItsMarkersIsSavedAsAPicture)
{
    juce::ScopedJuceInitialiser_GUI gui;
    QuarvelLookAndFeel look;
    // The default look and feel is a plain pointer to a local object. The inner block makes sure
    // that the editor is gone before the default is reset below and the object dies.
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
    {
        Testing::TemporaryFolder folder;
        Testing::AudioFileSpec spec;
        spec.channels = 2;
        spec.frames = 96000;
        // A fading tone whose strength also swells slowly, with a different pitch in each channel
        // so that the two halves of the picture differ. The factors keep it within 0.8, so nothing
        // is clipped.
        spec.value = [](int channel, int frame)
        {
            const float envelope = std::exp(-(float) frame / 30000.0f);
            const float phase = (float) frame * (channel == 0 ? 0.0021f : 0.0017f);
            return 0.8f * envelope * std::sin(phase) * (0.6f + 0.4f * std::sin((float) frame * 0.00011f));
        };
        const juce::File file = folder.GetFile("Stereo Pad C3.wav");
        ASSERT_TRUE(Testing::WriteAudioFile(file, spec));

        juce::UndoManager undo;
        MultiSample multiSample(&undo);
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        ASSERT_TRUE(zone->ImportFromAudioFile(file, false));
        ASSERT_TRUE(zone->sample->ReadFromAudioFile(file, true, true));
        multiSample.AddKeyZone(zone);
        zone->sample->oneShot = false;
        zone->sample->endOffsetSampleFrames = 86000;
        zone->sample->loopStartOffsetSampleFrames = 52000;
        zone->sample->normalStartOffsetSampleFrames = 6000;

        SampleEditorComponent editor(nullptr, &undo);
        editor.setBounds(0, 0, 1030, 330);
        editor.SetKeyZone(zone);
        auto& thumbnail = editor.GetWaveform().GetThumbnail();
        // The thumbnail is filled in the background while messages are handled. A picture taken
        // earlier could show a waveform that is empty or cut short.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return thumbnail.isFullyLoaded(); }));

        juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        {
            juce::Graphics g(image);
            g.fillAll(CommonLookAndFeel::BackgroundColor);
            editor.paintEntireComponent(g, true);
        }
        const juce::File build = Testing::BuildFolder();
        ASSERT_NE(build, juce::File());
        const juce::File output = build.getChildFile("screenshots/SampleEditor.png");
        ASSERT_TRUE(output.getParentDirectory().createDirectory());
        juce::FileOutputStream stream(output);
        ASSERT_TRUE(stream.openedOk());
        // A JUCE file stream opens an existing file at its end. Going back to the start and
        // truncating replaces the picture of an earlier run instead of appending to it.
        ASSERT_TRUE(stream.setPosition(0) && stream.truncate().wasOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE(png.writeImageToStream(image, stream));
        // Data still in the buffer is written out first, so the status that follows also covers
        // the last part of the file.
        stream.flush();
        EXPECT_TRUE(stream.getStatus().wasOk());

        // All three markers are drawn.
        const auto& colours = SampleEditorComponent::StartOffsetColors();
        // A marker is a line down the waveform, so its colour has to appear in well over a hundred
        // pixels. A few stray ones, from a caption for example, would not be enough.
        for(const auto& colour : colours)
            EXPECT_GT(Testing::CountOfColour(image, colour), 100);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace Orvane::Common

// Audio files dropped on the waveform of a running application's multisample editor: without a zone the file
// becomes a new zone, with one it replaces the zone's sample and every panel shows the new audio.
namespace Orvane::Common
{
namespace
{
// Here the waveform sits inside the real editor, unlike in the tests above where the sample editor
// stands alone. That makes it possible to check what a drop does to the zone list, the selection
// and the key-zone panel.
class WaveformDropTest : public Testing::MultiSampleEditorTest
{
protected:
    // The channels have opposite signs, and the file names 60 as its root key. The number of
    // channels is what tells the first file from the second in the panels.
    juce::File Audio(const juce::String& name, int channels)
    {
        Testing::AudioFileSpec spec;
        spec.channels = channels;
        spec.frames = 3000;
        spec.metadata.set("MidiUnityNote", "60");
        spec.value = [](int channel, int frame) { return (channel == 0 ? 0.1f : -0.1f) * (float) (frame % 5); };
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    SampleEditorComponent::WaveformComponent& View() { return editor->GetSampleEditor().GetWaveform(); }
};
} // namespace

TEST_F(WaveformDropTest, DropWithoutAZoneImportsAndDropOnAZoneReplacesItsSampleEverywhere)
{
    MultiSample& multiSample = editor->GetMultiSample();
    ASSERT_EQ(editor->GetSelectedKeyZoneIndex(), -1);
    // With no zone selected there is nothing to replace, so no question is asked and the drop
    // takes the same path as an import, down to the name of the undo step.
    View().filesDropped({Audio("Mono C4.wav", 1).getFullPathName()}, 20, 20);
    ASSERT_EQ(multiSample.keyZones.size(), 1);
    EXPECT_EQ(editor->GetUndoManager().getUndoDescription(), "Add Key Zone");
    EXPECT_TRUE(dialogs.shown.empty());
    // The new zone is selected through the message loop. Without the wait, the second drop might
    // still find no selection and add another zone instead of replacing the sample.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return editor->GetSelectedKeyZoneIndex() == 0; }, 2000));
    KeyZone::Ptr zone = multiSample.keyZones[0];
    EXPECT_EQ(View().GetThumbnail().getNumChannels(), 1);
    EXPECT_FALSE(editor->GetKeyZonePanel().GetRightLevelControl().isVisible());

    // With the zone selected the drop asks first, then the zone's sample is the new file in every panel.
    const juce::File stereo = Audio("Stereo C4.wav", 2);
    dialogs.answers = {0};
    View().filesDropped({stereo.getFullPathName()}, 20, 20);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Replace Sample");
    EXPECT_EQ(multiSample.keyZones.size(), 1);
    EXPECT_EQ(zone->sample->file, stereo);
    // The zone object stays the same and stays selected; only its sample has changed. The panels
    // therefore have to refresh without a new selection to prompt them, which the right level
    // control shows by appearing.
    EXPECT_EQ(editor->GetSelectedKeyZone(), zone);
    EXPECT_EQ(View().GetThumbnail().getNumChannels(), 2);
    EXPECT_EQ(View().GetInfoLabel().getText(), "Stereo C4.wav   16-bit   48000 Hz");
    EXPECT_TRUE(editor->GetKeyZonePanel().GetRightLevelControl().isVisible());
}
} // namespace Orvane::Common
