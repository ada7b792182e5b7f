// Consolidating a bank into one folder and importing audio files as new multisamples, inside the running
// application with scripted dialogs.
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "BankEditorMetaDataComponent.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankFixtures.h"
#include "CommandId.h"
#include "MultiSampleFileReader.h"
#include "QuarvelApplication.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <deque>

namespace Orvane::Common
{
namespace
{
// Chooser answers come from a queue that a test fills before it invokes a command, one entry per
// chooser opened. Each request is also logged as text, so a test can check what was asked as well
// as what came of the answer.
class ChooserDialogs : public Testing::ScriptedDialogs
{
public:
    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title, const juce::File&,
                                        const juce::String& patterns) override
    {
        // Logged before the queue is looked at, so a cancelled chooser leaves an entry too. The
        // mode goes in as its enum number, which is why expected strings end in "| 3" or "| 1";
        // renumbering the enum changes them.
        choosers.add(title + " | " + patterns + " | " + juce::String(static_cast<int>(mode)));
        // An empty queue plays the user cancelling: the caller gets no files.
        if(files.empty())
            return {};
        auto answer = files.front();
        files.pop_front();
        return answer;
    }

    // Needs at least one dialog to have been shown, so the tests assert on shown before they call
    // this.
    const UserDialogs::Request& Last() const { return shown.back(); }

    std::deque<juce::Array<juce::File>> files;
    juce::StringArray choosers;
};

using StorageTest::FileSizeLimit;

class BankConsolidationTest : public Testing::ApplicationTest
{
protected:
    void Configure(QuarvelApplication& newApplication) override { newApplication.context->settingsSaveDelayMs = 50; }

    // Editor() and Context() dereference the application without a check, so it has to be running
    // before a test body or a helper uses them.
    void SetUp() override { StartApplication(); }

    BankEditorComponent& Editor() { return *application->GetMainClientWindowComponent()->GetBankEditor(); }
    ApplicationContext& Context() { return *application->context; }

    // An audio file whose sample values are marked by seed, so that copies of different files differ.
    juce::File WriteAudio(const juce::String& relativePath, float seed, juce::StringPairArray metadata = {})
    {
        Testing::AudioFileSpec spec;
        // Only the ".aif" ending selects AIFF; any other name is written as WAV.
        if(relativePath.endsWithIgnoreCase(".aif"))
            spec.format = Testing::AudioFileSpec::Format::Aiff;
        spec.metadata = metadata;
        // A ramp that repeats every seven frames, from 0 up to 6/8 of the seed: seed 0.4 peaks at
        // 0.3. Frame 0 is silent for every seed, so two files differ only from frame 1 on.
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
        // Declared before the multisample, which is given its address, so that it is destroyed
        // after it.
        juce::UndoManager undo;
        MultiSample multisample(&undo);
        multisample.name = name;
        for(int zone = 0; zone < audio.size(); ++zone)
        {
            KeyZone::Ptr keyZone = multisample.CreateKeyZone();
            // Ranges of ten keys that never overlap: zone 0 takes 0 to 9, zone 1 takes 10 to 19.
            // Twelve zones fit below key 127.
            keyZone->bottomKey = zone * 10;
            keyZone->topKey = zone * 10 + 9;
            // The audio must exist at this point. A test that wants it missing deletes it after
            // the multisample has been written.
            EXPECT_TRUE(keyZone->sample->ReadFromAudioFile(audio[zone], true, false));
            multisample.AddKeyZone(keyZone);
        }
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(multisample.WriteToFile(&Context(), file.getFullPathName()));
        return file;
    }

    // Every multisample file and every audio file the bank refers to, in list order.
    juce::StringArray References()
    {
        // One flat list in which each multisample's path is followed by those of its zones' audio.
        // Comparing two such lists therefore checks order as well as paths.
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
        // The command goes straight to the editor's perform. The tests ignore the returned flag
        // and judge by the dialogs, the files and the bank.
        juce::ApplicationCommandTarget::InvocationInfo info(commandId);
        return Editor().perform(info);
    }

    Testing::TemporaryFolder folder;
    ChooserDialogs dialogs;
};

// Name clashes are set up at three levels: the output folder, the multisample files and the audio
// files inside one multisample. Each has to be settled by a number without losing content.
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
    // The spaces and the question mark must not reach the disk, where folder and file are called
    // "My Bank", but the name stored in the bank keeps them, as the check after reopening shows.
    Editor().GetMetaData().name = "  My Bank? ";
    // Sizes count the audio only where it could be read.
    juce::Array<int64_t> storageSizes;
    for(const auto* multisample : Editor().GetBankMultiSamples())
        storageSizes.add(multisample->storageSizeBytes);

    const auto out = folder.GetFile("out");
    // With "My Bank" and "My Bank 2" both taken, the first free name is "My Bank 3".
    ASSERT_TRUE(out.getChildFile("My Bank").createDirectory());
    ASSERT_TRUE(out.getChildFile("My Bank 2").createDirectory());
    dialogs.files.push_back({out});
    Invoke(CommandId::ConsolidateBankFiles);

    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select Folder For Consolidated Bank |  | 3"}));
    const auto target = out.getChildFile("My Bank 3");
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.Last().title, "Consolidate Complete");
    // The multisample without zones counts among the four. The five samples are two for Piano, two
    // for Drums and one for Strings.
    EXPECT_EQ(dialogs.Last().message, "Copied 4 multisamples.\nCopied 5 samples.\n\nWrote new bank file in:\n'" +
                                          target.getFullPathName() + "'");
    const auto bankFile = target.getChildFile("My Bank.velkbank");
    // The editor has moved on to the new bank file and has nothing left to save.
    EXPECT_EQ(Editor().GetBankPath(), bankFile.getFullPathName());
    EXPECT_FALSE(Editor().bankChanged);

    const auto multisamples = target.getChildFile("Multisamples");
    // Audio goes into a folder named after its multisample's file, not after the multisample:
    // Strings came from a second "Piano" file, so its audio is under "Piano 2". The second
    // "hit.wav" is numbered within the Drums folder.
    const std::pair<juce::String, juce::File> copies[] = {
        {"Piano/Piano0.wav", piano0}, {"Piano/Piano1.wav", piano1},      {"Drums/hit.wav", hitX},
        {"Drums/hit 2.wav", hitY},    {"Piano 2/str.wav", stringsAudio},
    };
    for(const auto& [path, source] : copies)
    {
        SCOPED_TRACE(path);
        // Compares content, so swapping the two "hit" files would fail here even though both names
        // exist.
        EXPECT_TRUE(multisamples.getChildFile(path).hasIdenticalContentTo(source));
    }
    EXPECT_TRUE(multisamples.getChildFile("Empty").isDirectory());
    EXPECT_TRUE(multisamples.getChildFile("Empty.velkmultisample").existsAsFile());

    // Without the original folders the consolidated bank still has everything.
    ASSERT_TRUE(folder.GetFile("lib").deleteRecursively());
    ASSERT_TRUE(folder.GetFile("other").deleteRecursively());
    // Emptying the editor first makes the references below come from the file on disk, not from
    // the bank still in memory.
    Editor().DoNewBank();
    Editor().DoOpenBankFile(bankFile);
    EXPECT_EQ(Editor().GetBankName(), "  My Bank? ");
    // The order follows the multisample names, not the order of adding: Drums, Empty, Piano, then
    // Strings, whose file is "Piano 2".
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
    // Compared index by index, so this also relies on the list having the same order before and
    // after.
    EXPECT_EQ(reopenedSizes, storageSizes);
}

// Two failures are provoked in turn, first in copying audio and then in writing a multisample.
// After each, the bank must refer to exactly the files it did before, and no bank file may be
// left.
TEST_F(BankConsolidationTest, AFailedCopyOrWriteSetsEveryReferenceBack)
{
    const auto alpha = WriteMultiSample("a/Alpha.velkmultisample", "Alpha", {WriteAudio("a/alpha.wav", 0.1f)});
    const auto lost = WriteAudio("b/lost.wav", 0.2f);
    const auto beta = WriteMultiSample("b/Beta.velkmultisample", "Beta", {lost});
    Editor().AddMultiSamples({alpha.getFullPathName(), beta.getFullPathName()});
    Editor().GetMetaData().name = "Bank";
    const auto before = References();
    // Two multisamples with one zone each give four paths.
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
    // Alpha's paths are compared as well, although nothing was wrong with its own files.
    EXPECT_EQ(References(), before);
    EXPECT_FALSE(folder.GetFile("out/Bank/Bank.velkbank").exists());
    EXPECT_FALSE(betaFolder.getChildFile("lost.wav").exists());

    // A disk that takes no byte: the write of a multisample without zones fails after the writer's message.
    const auto empty = WriteMultiSample("c/Empty.velkmultisample", "Empty", {});
    Editor().GetUndoManager().clearUndoHistory();
    Editor().bankChanged = false;
    Editor().DoNewBank();
    Editor().AddMultiSamples({empty.getFullPathName()});
    Editor().GetMetaData().name = "Bank";
    // Drops the dialogs of the first attempt, so the checks below can only see what the second one
    // shows.
    dialogs.shown.clear();
    dialogs.files.push_back({folder.GetFile("out")});
    {
        // The empty multisample was written beforehand, as the limit would stop that too. The
        // block ends the limit before the checks, and pending messages are run while it still
        // applies.
        FileSizeLimit full(0);
        Invoke(CommandId::ConsolidateBankFiles);
        Testing::RunPendingMessages();
    }
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.Last().title, "File Error");
    EXPECT_TRUE(dialogs.Last().message.startsWith("Failed to create file at"));
    EXPECT_EQ(References(), juce::StringArray(empty.getFullPathName()));
    EXPECT_FALSE(folder.GetFile("out/Bank 2/Multisamples/Empty.velkmultisample").exists());
    EXPECT_FALSE(folder.GetFile("out/Bank 2/Bank.velkbank").exists());
}

// The files cover three ways to an original key: "Keyed" carries 48 in its metadata, "Bell_D4"
// gets 62 from the note in its name, and "pad" offers neither and falls back to 60.
TEST_F(BankConsolidationTest, EachAudioFileBecomesOneFullRangeMultisampleInTheBank)
{
    juce::StringPairArray unity;
    unity.set("MidiUnityNote", "48");
    const juce::Array<juce::File> chosen = {
        WriteAudio("audio/Keyed.wav", 0.1f, unity), WriteAudio("audio/Bell_D4.wav", 0.2f),
        WriteAudio("audio/pad.wav", 0.3f),          WriteAudio("audio/pad.aif", 0.4f),
        folder.GetFile("audio/broken.wav"),
    };
    // The ending matches the chooser's patterns, so only reading the content can rule this file
    // out.
    ASSERT_TRUE(chosen[4].replaceWithText("not audio"));
    ASSERT_TRUE(folder.GetFile("audio/Multisamples").createDirectory());
    // A plain file blocks a folder name just as a folder does, so the import has to go on to
    // "Multisamples 3".
    ASSERT_TRUE(folder.GetFile("audio/Multisamples 2").replaceWithText("a file takes the name too"));
    Context().GetSettings().setValue("DefaultAuthorName", "Ann");

    dialogs.files.push_back(chosen);
    Invoke(CommandId::ImportAudioFilesAsMultisamples);

    EXPECT_EQ(dialogs.choosers, juce::StringArray({"Select Audio File(s) For Import | *.wav;*.wave;*.aif;*.aiff | 1"}));
    EXPECT_EQ(Context().GetSettings().getValue("LastUsedWaveFileFolder"), folder.GetFile("audio").getFullPathName());
    const auto target = folder.GetFile("audio/Multisamples 3");
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.Last().title, "Import Multisamples");
    EXPECT_EQ(dialogs.Last().message,
              "Created and imported 4 new multisamples:\n'Keyed.velkmultisample',\n'Bell_D4.velkmultisample',\n"
              "'pad.velkmultisample',\n'pad 2.velkmultisample'\nin folder: '" +
                  target.getFullPathName() + "'\n\nSkipped 1 invalid audio files:\n'broken.wav'");

    // The file and the name are listed apart because they differ for the last entry: "pad.wav" and
    // "pad.aif" both give "pad", and only the file on disk gets the number.
    struct Expected
    {
        const char* file;
        const char* name;
        int originalKey;
        juce::File audio;
    };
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
        // Looked up by file, so the test does not depend on the order of the bank's list.
        const MultiSample* listed = nullptr;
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
        // The zone refers to the chosen audio file where it lies; importing does not point it at a
        // copy in the new folder.
        EXPECT_EQ(zone->sample->file, e.audio);
    }
}

TEST_F(BankConsolidationTest, ImportingOnlyInvalidFilesAddsNothingAndReportsOnlyTheSkipped)
{
    const auto broken = folder.GetFile("audio/x.wav");
    broken.getParentDirectory().createDirectory();
    ASSERT_TRUE(broken.replaceWithText("not audio"));
    dialogs.files.push_back({broken});
    Invoke(CommandId::ImportAudioFilesAsMultisamples);

    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The text starts with a line break because the part about created multisamples, which comes
    // first in a mixed import, is absent.
    EXPECT_EQ(dialogs.Last().message, "\nSkipped 1 invalid audio files:\n'x.wav'");
    EXPECT_TRUE(Editor().GetBankMultiSamples().isEmpty());
    EXPECT_FALSE(Editor().bankChanged);
    // The target folder must not be created when there is nothing to put in it.
    EXPECT_FALSE(folder.GetFile("audio/Multisamples").exists());

    // Cancelling the chooser does nothing at all.
    Invoke(CommandId::ImportAudioFilesAsMultisamples);
    // The only queued answer was used by the first import, so this chooser returned nothing. The
    // count is still one, so no further dialog appeared.
    EXPECT_EQ(dialogs.shown.size(), 1u);
}
} // namespace
} // namespace Orvane::Common
