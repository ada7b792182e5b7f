// The multisample editor's commands and document flows inside the running application: new, open, save, save as,
// import, reload, delete and auto-map, with every question and alert answered by scripted dialogs, files in a
// temporary folder.
#include "ApplicationFixture.h"
#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorSearchableListBox.h"
#include "CommandId.h"
#include "SampleData.pb.h"
#include "UndoableTextEditor.h"

namespace Orvane::Common
{
namespace
{
using KeyRanges = std::vector<std::pair<int, int>>;

// Runs the multisample editor's commands in a started application and checks the model, the files
// written, the settings and the bank. A test queues the user's replies first, chosen files in
// dialogs.files and button positions in dialogs.answers. It then invokes the command, which runs
// to its end inside the call, and reads what was asked from dialogs.shown and dialogs.choosers.
// Those records pile up until dialogs.Reset(), so a count covers all commands since then.
// Selection changes may need the message loop, which is why the helpers and tests wait for them.
class MultiSampleEditorCommandsTest : public Testing::ApplicationFixture
{
protected:
    // Imports the files through the command, as the user does, and waits for the first new zone's selection.
    void Import(const juce::Array<juce::File>& files)
    {
        // Queued before the command is invoked: with false as second argument the command runs
        // inside the call, so its chooser needs the reply by then.
        dialogs.files.push_back(files);
        ASSERT_TRUE(Commands().invokeDirectly(CommandId::ImportAudioFiles, false));
        // -1 stands for no selection. A selection that is already there meets the condition too,
        // so the wait tells of the new zones only when nothing was selected before.
        ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Editor().GetSelectedKeyZoneIndex() != -1; }, 2000));
    }

    // Three zones from a.wav, b.wav and c.wav (original keys 48, 60, 72), not modified, no undo history.
    void ThreeZones()
    {
        // The middle of neighbouring original keys is a whole number here, 54 and 66, which keeps
        // the ranges expected after an auto-map easy to work out.
        Import({Audio("a.wav", 48), Audio("b.wav", 60), Audio("c.wav", 72)});
        // The import leaves its own undo step. Without this, a later canUndo() could be true
        // because of the import and not because of what the test did.
        Editor().GetUndoManager().clearUndoHistory();
        // Lowered by hand, so that a test which finds the flag raised knows that its own change
        // raised it.
        Model().modified = false;
        // Drops the import's chooser from the records, so that tests can count choosers and alerts
        // from zero.
        dialogs.Reset();
    }

    // The bottom and top key of each zone in the model's zone order, both ends belonging to the
    // zone: {0, 60} and {61, 127} meet without a gap. Being plain numbers, the result stays valid
    // after the zones change or the application stops.
    KeyRanges Ranges()
    {
        KeyRanges ranges;
        for(auto* zone : Model().keyZones)
            ranges.emplace_back(zone->bottomKey.get(), zone->topKey.get());
        return ranges;
    }

    // File names without their folders, in zone order, so a comparison also shows a zone that came
    // back at the wrong place. Each zone must have a sample, which is followed without a check.
    juce::StringArray ZoneFileNames()
    {
        juce::StringArray names;
        for(auto* zone : Model().keyZones)
            names.add(zone->sample->file.getFileName());
        return names;
    }

    // Asks the editor anew at each call, so the answer follows the state of that moment. A fresh
    // info has no flags set, so an id that the editor does not describe would read as enabled.
    bool IsEnabled(int commandId)
    {
        juce::ApplicationCommandInfo info(commandId);
        Editor().getCommandInfo(commandId, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }

    // The identity stored in a multisample file, read by the model itself.
    juce::Uuid StoredUuid(const juce::File& file)
    {
        // The file is read into a model of its own with its own undo manager, which leaves the
        // editor's model and undo history out of it. The manager is declared first because the
        // model keeps to it until it is destroyed.
        juce::UndoManager undo;
        MultiSample read(&undo);
        juce::File target = file;
        juce::StringArray folders;
        // A failed read is reported here but does not end the helper, so the identity returned
        // then need not be the file's.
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
    // The comparison includes the order. A command added to the editor has to be added here at its
    // place, and also to the descriptions and to the list of all ids below.
    EXPECT_EQ(registered,
              juce::Array<juce::CommandID>({C::NewMultisample, C::OpenMultisample, C::SaveMultisample,
                                            C::SaveMultisampleAs, C::ReloadSelectedSample, C::ReloadAllSamples,
                                            C::ImportAudioFiles, C::DeleteSelectedKeyZone, C::AutoMapKeyZones}));

    // What one command must show in menus and key mappings. A default key, which is not valid,
    // means that the command has no shortcut.
    struct Description
    {
        int id;
        const char* name;
        const char* description;
        juce::KeyPress key;
    };
    // The Ctrl key itself and not JUCE's commandModifier, which is the Cmd key on macOS.
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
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
        // The shortcut is read from the command manager's mappings, where a key press is really
        // looked up. The whole list is compared, so a second shortcut on the same command fails as
        // well.
        const auto keys = Commands().getKeyMappings()->getKeyPressesAssignedToCommand(d.id);
        if(d.key.isValid())
        {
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
    // Checks both directions: an id in the list must be enabled and an id outside it disabled.
    // Then it repeats the check for a busy device, where even the listed ones must be disabled.
    const auto expectEnabled = [&](const juce::Array<int>& enabled)
    {
        for(int id : all)
            EXPECT_EQ(IsEnabled(id), enabled.contains(id)) << "command " << id;
        Context().deviceBusy = true;
        for(int id : all)
            EXPECT_FALSE(IsEnabled(id)) << "busy, command " << id;
        // Put back at once, because the next step imports files through a command that is disabled
        // while the device is busy.
        Context().deviceBusy = false;
    };
    {
        SCOPED_TRACE("no zones");
        // Saving, reloading, deleting and mapping need at least one zone, so only the commands
        // that bring something in or start afresh remain.
        expectEnabled({C::ImportAudioFiles, C::NewMultisample, C::OpenMultisample});
    }
    Import({Audio("a.wav", 48), Audio("b.wav", 60)});
    {
        SCOPED_TRACE("zones, one selected");
        expectEnabled(all);
    }
    // Clears the selection but keeps both zones, which separates the commands that need a selected
    // zone from those that only need zones: reloading the selected sample and deleting drop out.
    Editor().SelectKeyZone(-1);
    {
        SCOPED_TRACE("zones, none selected");
        expectEnabled({C::ImportAudioFiles, C::NewMultisample, C::OpenMultisample, C::SaveMultisample,
                       C::SaveMultisampleAs, C::ReloadAllSamples, C::AutoMapKeyZones});
    }
    // Fills the model directly, without audio files, from the two imported zones up to the limit
    // of 128. At the limit there is no room for another import, while saving must still work.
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
    // Set before the New command runs, since the default author is put into the multisample that
    // New starts.
    Context().GetSettings().setValue("DefaultAuthorName", "Ada");
    ThreeZones();
    // The name is the test's only change since ThreeZones() cleared the flag and the history, so
    // the next two checks show that one edit both marks the model modified and can be undone.
    Model().name = "Strings";
    ASSERT_TRUE(Model().modified);
    ASSERT_TRUE(Editor().GetUndoManager().canUndo());

    // An answer is the button's position in the list checked below, {"OK", "Cancel"}: 1 cancels
    // and 0 goes on.
    dialogs.answers = {1}; // Cancel
    // The result is true although the user cancels: it says that the command was carried out, not
    // that a new multisample was started.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::NewMultisample, false));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Unsaved Changes");
    EXPECT_EQ(dialogs.shown[0].message, "Any unsaved changes in Multisample will be lost. Continue?");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    EXPECT_EQ(dialogs.shown[0].buttons, juce::StringArray({"OK", "Cancel"}));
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
    // The author was just filled in, but that must not count as a change by the user, or the next
    // New would ask about an untouched multisample.
    EXPECT_FALSE(Model().modified);
    EXPECT_EQ(Editor().GetSelectedKeyZoneIndex(), -1);
    // The old steps belong to zones that are gone from the editor, so undo must not reach back
    // past New.
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());

    // Nothing unsaved: no question.
    dialogs.Reset();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::NewMultisample, false));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MultiSampleEditorCommandsTest, SaveNeedsANameAndThenOpensTheNameEditor)
{
    ThreeZones();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    // Texts() gives each alert as its title, a colon and its message.
    ASSERT_EQ(dialogs.Texts(), juce::StringArray({"Multisample Name: Please enter a multisample name before saving"}));
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    // The missing name stops the save before a file is asked for, so the path below stays empty,
    // as for a multisample that was never saved.
    EXPECT_TRUE(dialogs.choosers.empty());
    EXPECT_TRUE(Editor().GetNameEditor().isBeingEdited());
    EXPECT_EQ(Editor().GetMultiSamplePath(), "");
}

TEST_F(MultiSampleEditorCommandsTest, SaveProposesTheSanitisedNameAndSaveAsGivesANewIdentity)
{
    const juce::File samplesFolder = folder.GetFile("My Samples");
    ASSERT_TRUE(samplesFolder.createDirectory());
    // The first chooser must start in this folder, which is checked through the proposed file's
    // full path.
    Context().GetSettings().setValue("LastUsedMultisampleFolder", samplesFolder.getFullPathName());
    ThreeZones();
    // The name holds characters that are not wanted in a file name. Without the colon, the slash
    // and the angle brackets it becomes "Pad AB 1", which the chooser proposes; the model's own
    // name is not what changes.
    Model().name = "Pad: A/B <1>";
    const juce::Uuid before = Model().uuid;

    // First save: a chooser with the proposal; the chosen name is sanitised too.
    const juce::File first = samplesFolder.getChildFile("PadAB 1.velkmultisample");
    // The user's reply has a bar in it. It is taken out without a space in its place, so "Pad|AB
    // 1" is written as "PadAB 1", the file named above.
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
    // The first save gives a new identity too, not only Save As. The model and the file must then
    // agree on it, or a later plain save would change which multisample the file holds.
    EXPECT_NE(Model().uuid, before);
    EXPECT_EQ(StoredUuid(first), Model().uuid);
    EXPECT_TRUE(dialogs.shown.empty());

    // Plain save of a saved multisample: no chooser, same identity.
    const juce::Uuid firstUuid = Model().uuid;
    Model().userNotes = "warm";
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    // Still the one chooser of the first save: the records are not reset in this test, so an
    // unchanged count means that nothing was asked.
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
    // The first file is read again to show that Save As left it alone: two files must not share an
    // identity, and the older one keeps its own.
    EXPECT_EQ(StoredUuid(first), firstUuid);
    EXPECT_EQ(Setting("LastUsedMultisampleFolder"), second.getParentDirectory().getFullPathName());
    Model().userNotes = "cold";
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    // Two choosers for four saves: the first save and Save As asked, the two plain saves did not.
    EXPECT_EQ(dialogs.choosers.size(), 2u);
    EXPECT_EQ(Editor().GetMultiSamplePath(), second.getFullPathName());

    // Every saved file joined the bank once, at the end, however often it was saved.
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 2);
    // Each file was saved twice but is listed once, in the order of its first save.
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
    // No file was queued, so the chooser returned nothing, which stands for a cancel. The count
    // shows that the command did get as far as asking.
    EXPECT_EQ(dialogs.choosers.size(), 1u);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(Model().uuid, uuid);
    EXPECT_TRUE(Model().modified);
    EXPECT_EQ(Editor().GetMultiSamplePath(), "");

    // A file that can't be written (its folder is a file): reported, still modified, same identity, no file.
    ASSERT_TRUE(folder.GetFile("not a folder").replaceWithText("x"));
    // The parent exists as an ordinary file, so neither the folder nor the file in it can be made.
    // This fails whatever rights the user running the test has.
    const juce::File unwritable = folder.GetFile("not a folder/Keys.velkmultisample");
    dialogs.files.push_back({unwritable});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisampleAs, false));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_FALSE(unwritable.exists());
    EXPECT_TRUE(Model().modified);
    // The new identity of a Save As must not stay in the model when the write failed. The flag,
    // the path and the bank keep their old state likewise, so the user can try again.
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
    // The save itself succeeded, so the empty bank is due to the setting alone.
    EXPECT_EQ(Bank().GetBankMultiSamples().size(), 0);
    EXPECT_FALSE(Bank().bankChanged);
}

TEST_F(MultiSampleEditorCommandsTest, OpenReadsAFileAndAnUnreadableOneLeavesAnEmptyMultisample)
{
    ThreeZones();
    Model().name = "Choir";
    const juce::File saved = folder.GetFile("Choir.velkmultisample");
    // Written by the model and not by the save command, which leaves the editor's path and the
    // bank untouched.
    ASSERT_TRUE(Model().WriteToFile(&Context(), saved.getFullPathName()));
    const KeyRanges savedRanges = Ranges();
    Editor().DoNewMultisample(false);

    // A cancelled chooser changes nothing.
    Model().name = "Draft";
    // Giving the name raised the flag. It is lowered again so that opening a file does not ask
    // about unsaved changes, for which no answer is queued.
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
    // Opening must also load the audio, not only restore the file names checked before.
    EXPECT_NE(Model().keyZones[0]->sample->source, nullptr);
    EXPECT_EQ(Editor().GetMultiSamplePath(), saved.getFullPathName());
    EXPECT_FALSE(Model().modified);
    EXPECT_FALSE(Editor().GetUndoManager().canUndo());
    EXPECT_EQ(Setting("LastUsedMultisampleFolder"), folder.GetFolder().getFullPathName());
    EXPECT_TRUE(SelectionBecomes(0));

    // A damaged file: "File Error" and an empty new multisample in place of the one open.
    const juce::File damaged = folder.GetFile("Damaged.velkmultisample");
    ASSERT_TRUE(damaged.replaceWithText("not a multisample"));
    // Called with the path, so no chooser has to be answered and the only dialog is the error.
    Editor().DoOpenMultisample(damaged.getFullPathName());
    EXPECT_EQ(dialogs.Texts(),
              juce::StringArray({"File Error: Unable to read file '" + damaged.getFullPathName() + "'"}));
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    // Choir, which was open until now, is gone: a failed read does not bring the former
    // multisample back.
    EXPECT_EQ(Model().keyZones.size(), 0);
    EXPECT_EQ(Model().name.get(), "");
    EXPECT_EQ(Editor().GetMultiSamplePath(), "");
    EXPECT_FALSE(Model().modified);
    EXPECT_TRUE(SelectionBecomes(-1));
}

TEST_F(MultiSampleEditorCommandsTest, OnlyOneDroppedMultisampleFileIsTakenAndOpenedAfterTheQuestion)
{
    // Only a path: the file is never created, because interest in a drag is judged by the names
    // and their number.
    const juce::String multisample = folder.GetFile("x.velkmultisample").getFullPathName();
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
    // Raises the modified flag, without which the drop would open the file with no question.
    Model().name = "Unsaved";

    dialogs.answers = {1};
    Editor().filesDropped({saved.getFullPathName()}, 10, 10);
    EXPECT_EQ(dialogs.Texts(),
              juce::StringArray({"Unsaved Changes: Any unsaved changes in Multisample will be lost. Continue?"}));
    EXPECT_EQ(Model().name.get(), "Unsaved");

    dialogs.answers = {0};
    Editor().filesDropped({saved.getFullPathName()}, 10, 10);
    EXPECT_EQ(Model().name.get(), "Dropped");
    // The zones come from the file, as the unsaved multisample had none.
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
    // OpenFiles lets the user choose several files at once, unlike the chooser for a multisample.
    EXPECT_EQ(dialogs.choosers[0].mode, UserDialogs::FileChooserMode::OpenFiles);
    EXPECT_EQ(dialogs.choosers[0].title, "Select Audio File(s) For Import");
    EXPECT_EQ(dialogs.choosers[0].start, wavFolder);
    EXPECT_EQ(dialogs.choosers[0].patterns, "*.wav;*.wave;*.aif;*.aiff");
    EXPECT_EQ(Model().keyZones.size(), 0);

    Import({Audio("low.wav", 36), Audio("high.wav", 84)});
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"low.wav", "high.wav"}));
    // Neighbours are split halfway between their original keys: (36 + 84) / 2 = 60 is the last key
    // of the lower zone and 61 the first of the upper. The outer zones reach to the ends of the
    // keyboard, 0 and 127.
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
    // The file was rewritten with 300 frames after the import, so this length can only come from
    // reading it again.
    EXPECT_EQ(Model().keyZones[0]->sample->source->numFrames, 300);

    // The second file missing: one error naming it, the third file is not read, the second keeps its audio.
    dialogs.Reset();
    ASSERT_TRUE(b.deleteFile());
    // The file on disk now has 400 frames while the loaded audio still has 100. The length checked
    // below therefore tells whether the reload went on past the missing second file.
    Audio("c.wav", 72, 400);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ReloadAllSamples, false));
    // The count of reloaded samples is not shown as well, although the first file was read.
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
    // The rewritten file could be read all along; only the stop at the missing one before it had
    // kept the old audio.
    EXPECT_EQ(Model().keyZones[2]->sample->source->numFrames, 400);
    dialogs.Reset();
    Editor().SelectKeyZone(1);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ReloadSelectedSample, false));
    EXPECT_EQ(dialogs.Texts(),
              juce::StringArray({"File Error: Unable to reload sample from '" + b.getFullPathName() + "'"}));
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
    // The zones themselves are remembered, not copies, to tell later whether undo brings back the
    // same objects.
    juce::Array<KeyZone*> zones;
    for(auto* zone : Model().keyZones)
        zones.add(zone);
    const KeyRanges before = Ranges();

    Editor().SelectKeyZone(1);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::DeleteSelectedKeyZone, false));
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"a.wav", "c.wav", "d.wav"}));
    // The zones live both in the model's list and as children of its tree. The two must stay in
    // step, or undo, which works on the tree, would not match the list.
    EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren(), 3);
    EXPECT_TRUE(Model().modified);
    EXPECT_EQ(Editor().GetUndoManager().getUndoDescription(), "Delete Key Zone");
    // Zone 1 was deleted, so the selection moves to the one before it, zone 0.
    EXPECT_TRUE(SelectionBecomes(0));

    ASSERT_TRUE(Commands().invokeDirectly(juce::StandardApplicationCommandIDs::undo, false));
    ASSERT_EQ(Model().keyZones.size(), 4);
    for(int index = 0; index < 4; ++index)
    {
        // The same object at its old place, not an equal copy added at the end.
        EXPECT_EQ(Model().keyZones[index].get(), zones[index]);
        // Comparing two ValueTree objects asks whether they share one node, not whether their
        // contents are alike, so a rebuilt child would fail here.
        EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getChild(index), zones[index]->tree);
    }
    EXPECT_EQ(Ranges(), before);
    EXPECT_TRUE(SelectionBecomes(1));

    ASSERT_TRUE(Commands().invokeDirectly(juce::StandardApplicationCommandIDs::redo, false));
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"a.wav", "c.wav", "d.wav"}));
    // Redo removes the very zone that undo put back.
    EXPECT_FALSE(Model().keyZones.contains(zones[1]));

    // Deleting the first zone leaves no selection.
    Editor().SelectKeyZone(0);
    ASSERT_TRUE(SelectionBecomes(0));
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::DeleteSelectedKeyZone, false));
    EXPECT_EQ(ZoneFileNames(), juce::StringArray({"c.wav", "d.wav"}));
    // The zone before index 0 would be index -1, which is no selection, although two zones are
    // left.
    EXPECT_TRUE(SelectionBecomes(-1));
}

TEST_F(MultiSampleEditorCommandsTest, AutoMapIsOneUndoStepAndAFailureRestoresTheRanges)
{
    ThreeZones();
    // Scramble the ranges, then map them back by original key (48, 60, 72).
    Model().adjustNeighbourZones = false;
    for(int index = 0; index < 3; ++index)
    {
        // The three zones get 100 to 104, 105 to 109 and 110 to 114. adjustNeighbourZones is off
        // meanwhile, so that each value is stored as given, and is on again before the mapping.
        Model().keyZones[index]->bottomKey = 100 + index * 5;
        Model().keyZones[index]->topKey = 100 + index * 5 + 4;
    }
    Model().adjustNeighbourZones = true;
    const KeyRanges scrambled = Ranges();
    Editor().GetUndoManager().clearUndoHistory();

    // What the command prints is caught and thrown away. Each capture must be ended before the
    // next one starts, as GoogleTest allows only one at a time for the standard output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::AutoMapKeyZones, false));
    testing::internal::GetCapturedStdout();
    // The borders are the middles of the original keys, (48 + 60) / 2 = 54 and (60 + 72) / 2 = 66,
    // and the outer zones are widened to 0 and 127.
    EXPECT_EQ(Ranges(), (KeyRanges{{0, 54}, {55, 66}, {67, 127}}));
    EXPECT_EQ(Editor().GetUndoManager().getUndoDescription(), "Auto Map Key Zones");
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_TRUE(Editor().GetUndoManager().undo());
    // A single undo restores all three ranges, so the mapping's many key changes make up one step.
    EXPECT_EQ(Ranges(), scrambled);

    // Two zones at key 127 can't be mapped: the ranges come back and one undo leaves them as they are.
    Editor().DoNewMultisample(false);
    Import({Audio("x.wav", 36), Audio("y.wav", 48)});
    // With the same key at the top of the keyboard there is no split that leaves each zone a key
    // of its own.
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
    // The failed run still leaves a step in the history that was cleared before it, and undoing
    // that step must be harmless.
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
    const juce::PopupMenu menu = Editor().CreatePopupMenu();
    // The iterator refers to the menu, which is therefore kept in a variable, and stands before
    // the first item until next() is called.
    for(juce::PopupMenu::MenuItemIterator items(menu); items.next();)
    {
        // A separator is noted as 0, which JUCE does not allow as the id of an item that can be
        // chosen, so its place in the menu is checked too.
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
    // The save puts the file into the bank, which gives the entry that is to be refreshed.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 1);
    // The bank names the file in other letter case.
    Bank().GetListModel().multisamples[0]->file = folder.GetFile("BELLS.velkmultisample");

    Model().name = "Bells 2";
    // The first zone is still selected from the import in ThreeZones(), so three zones become two.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::DeleteSelectedKeyZone, false));
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ShowBankEditor, false));
    const MultiSample& entry = *Bank().GetBankMultiSamples()[0];
    // Neither the new name nor the deletion was saved, so the entry must have been filled from the
    // editor's model and not read from the file.
    EXPECT_EQ(entry.name.get(), "Bells 2");
    EXPECT_EQ(entry.keyZones.size(), 2);
    // The refresh replaces the contents but leaves the bank's own spelling of the path.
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
    // Taken as values before the application stops, because the model they are compared with
    // afterwards belongs to a new application.
    const KeyRanges ranges = Ranges();
    const juce::StringArray names = ZoneFileNames();
    const juce::Uuid uuid = Model().uuid;
    ASSERT_TRUE(dialogs.shown.empty());

    EXPECT_FALSE(Editor().IsMultiSampleModified());
    StopApplication();

    StartApplication({saved.getFullPathName()});
    // The file on the command line is opened while the message loop runs, so the path is waited
    // for before anything of the model is looked at.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Editor().GetMultiSamplePath() == saved.getFullPathName(); }));
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::MultiSampleMode);
    EXPECT_EQ(Model().name.get(), "Piano");
    EXPECT_EQ(Ranges(), ranges);
    EXPECT_EQ(ZoneFileNames(), names);
    EXPECT_EQ(Model().uuid, uuid);
    // The new application has to load the audio from the wave files again, which remain in the
    // test's folder across the restart.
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
    // Both multisamples go into this folder, so it is made once.
    ASSERT_TRUE(strings.getParentDirectory().createDirectory());
    Import({Audio("s1.wav", 48), Audio("s2.wav", 60)});
    Model().name = "Strings";
    dialogs.files.push_back({strings});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    // Strings has just been saved, so New has nothing to ask; the empty list of alerts below
    // confirms it. New also clears the selection, which the wait in the next import relies on.
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::NewMultisample, false));
    Import({Audio("b1.wav", 40)});
    Model().name = "Brass";
    dialogs.files.push_back({brass});
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::SaveMultisample, false));
    ASSERT_TRUE(dialogs.shown.empty());

    // Appended in the order saved, unsorted; showing the bank refreshes the edited one's entry and sorts by name.
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 2);
    EXPECT_EQ(Bank().GetBankMultiSamples()[0]->file, strings);
    EXPECT_EQ(Bank().GetBankMultiSamples()[1]->file, brass);
    EXPECT_TRUE(Bank().bankChanged);
    ASSERT_TRUE(Commands().invokeDirectly(CommandId::ShowBankEditor, false));
    // Brass was saved last but now comes first: the list is sorted by name when the bank is shown.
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
    // As with a multisample, the bank opens once messages run. Only then do its name and entries
    // belong to the file.
    ASSERT_TRUE(Testing::RunMessageLoopUntil([&] { return Bank().GetBankPath() == bankFile.getFullPathName(); }));
    EXPECT_EQ(MainComponent().GetMode(), QuarvelMainComponent::BankMode);
    EXPECT_EQ(Bank().GetBankName(), "Orchestra");
    ASSERT_EQ(Bank().GetBankMultiSamples().size(), 2);
    juce::StringArray entries;
    // Each entry becomes one line of name, full path and number of zones, so a single comparison
    // covers all three and a failure shows them together.
    for(const auto* entry : Bank().GetBankMultiSamples())
        entries.add(entry->name.get() + " " + entry->file.getFullPathName() + " " +
                    juce::String(entry->keyZones.size()));
    // Both lists end up in the same order, Brass before Strings, so the comparison does not depend
    // on the order in which the bank lists its entries. The argument false makes the sort heed
    // letter case.
    entries.sort(false);
    juce::StringArray expected;
    expected.add("Brass " + brass.getFullPathName() + " 1");
    expected.add("Strings " + strings.getFullPathName() + " 2");
    EXPECT_EQ(entries, expected);
    // Reading the multisamples in while the bank opens must not count as a change to it.
    EXPECT_FALSE(Bank().bankChanged);
    EXPECT_TRUE(dialogs.shown.empty());
}
} // namespace
} // namespace Orvane::Common
