// Importing audio files into the multisample editor of a running application: the plan becomes one undo step,
// and failures are reported without changing the multisample.
#include "ApplicationFixture.h"
#include "AudioFixtures.h"
#include "QuarvelApplication.h"
#include "QuarvelAudioProcessor.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane::Common
{
namespace
{
using KeyRanges = std::vector<std::pair<int, int>>;

// Runs imports through the editor of a running application. The base class provides the editor,
// its model, the scripted dialogs and the folder; the helpers here make audio files and starting
// zones.
class MultiSampleImportTest : public Testing::MultiSampleEditorTest
{
protected:
    // A negative unityNote writes no note metadata, leaving the import to find the key in another
    // way. The waveform climbs from 0 to 0.6 and repeats every seven frames, so it is audibly not
    // silent, which the audition test needs.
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
            // The keys are set after the audio import, so the ranges asked for hold whatever the
            // import did to the zone.
            zone->bottomKey = bottom;
            zone->topKey = top;
            Model().AddKeyZone(zone);
        }
        // Adding zones must leave no trace: tests read canUndo and modified to see whether the
        // import itself changed something.
        editor->GetUndoManager().clearUndoHistory();
        Model().modified = false;
    }
};
} // namespace

TEST_F(MultiSampleImportTest, ImportIsOneUndoStepAndRedoBringsBackTheSameZonesWithoutReadingTheFiles)
{
    ASSERT_EQ(Model().keyZones.size(), 0);
    ASSERT_FALSE(editor->GetUndoManager().canUndo());
    const juce::Array<juce::File> files{Audio("a.wav", 60), Audio("b.wav", 48), Audio("c.wav", 72)};
    // The automapping prints its decisions to standard output. Capturing them keeps the test log
    // quiet and lets the two boundaries between three zones be checked.
    testing::internal::CaptureStdout();
    editor->DoImportAudioFiles(files);
    juce::StringArray trace = juce::StringArray::fromLines(testing::internal::GetCapturedStdout());
    trace.removeEmptyStrings();
    ASSERT_EQ(trace.size(), 2);
    EXPECT_TRUE(trace[0].startsWith("Automap - set zone 0 (orig key 48) top to 54 (with bottom 0), and zone 1 "
                                    "(orig key 60) bottom to 55"));
    EXPECT_TRUE(dialogs.shown.empty());

    // Zones stay in the order of the files while ranges follow the original keys. The border lies
    // midway: 48 and 60 give 54, so the next zone starts at 55; 60 and 72 give 66 and 67. The
    // outer zones reach out to 0 and 127.
    ASSERT_EQ(Ranges(), (KeyRanges{{55, 66}, {0, 54}, {67, 127}}));
    EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren(), 3);
    EXPECT_TRUE(Model().modified);
    EXPECT_EQ(editor->GetUndoManager().getUndoDescription(), "Add Key Zone");
    // Remembers the zone objects themselves, as redo has to bring back these and not equal copies.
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
    EXPECT_FALSE(editor->GetUndoManager().canUndo());
    EXPECT_TRUE(SelectionBecomes(-1));

    ASSERT_TRUE(editor->GetUndoManager().redo());
    ASSERT_EQ(Model().keyZones.size(), 3);
    for(int index = 0; index < 3; ++index)
    {
        EXPECT_EQ(Model().keyZones[index].get(), added[static_cast<size_t>(index)]);
        // ValueTree equality means the same underlying node, so this checks identity and not just
        // equal properties.
        EXPECT_EQ(Model().tree.getChildWithName(MultiSample::KeyZonesId).getChild(index), added[(size_t) index]->tree);
        EXPECT_NE(Model().keyZones[index]->sample->source->data, nullptr);
    }
    EXPECT_EQ(Ranges(), (KeyRanges{{55, 66}, {0, 54}, {67, 127}}));
    EXPECT_TRUE(SelectionBecomes(0));
    EXPECT_TRUE(Model().IsValidZoneLayout());
}

TEST_F(MultiSampleImportTest, UndoOfADropThatSplitAZoneRestoresTheZoneInTheSameStep)
{
    // One zone over 12 keys, into which two files are dropped at key 40. Its range must shrink to
    // make room.
    AddZones({{36, 47}}, Audio("existing.wav"));
    KeyZonePlan plan;
    juce::StringArray invalid;
    ASSERT_TRUE(editor->BuildKeyZonePlanForImport(plan, {Audio("one.wav"), Audio("two.wav")}, false, invalid, 40));
    // Building the plan only computes; neither the zones nor the history change until AddKeyZones
    // applies it.
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 47}}));
    EXPECT_FALSE(editor->GetUndoManager().canUndo());

    editor->AddKeyZones(plan);
    // The old zone keeps 36 to 39, and the eight keys from 40 to 47 are divided between the two
    // new zones, four each. Shrinking and adding belong to one step, so a single undo must reverse
    // both.
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 39}, {40, 43}, {44, 47}}));
    EXPECT_TRUE(SelectionBecomes(1));

    ASSERT_TRUE(editor->GetUndoManager().undo());
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 47}}));
    EXPECT_FALSE(editor->GetUndoManager().canUndo());
    EXPECT_TRUE(SelectionBecomes(0));

    ASSERT_TRUE(editor->GetUndoManager().redo());
    EXPECT_EQ(Ranges(), (KeyRanges{{36, 39}, {40, 43}, {44, 47}}));

    // A plan made for another zone list is not applied.
    editor->GetUndoManager().clearUndoHistory();
    // The plan was made for a list of one zone and there are now three. The history was cleared
    // just before, so canUndo would reveal even a step that changed nothing visible.
    editor->AddKeyZones(plan);
    EXPECT_EQ(Model().keyZones.size(), 3);
    EXPECT_FALSE(editor->GetUndoManager().canUndo());
}

TEST_F(MultiSampleImportTest, FailedImportsAreReportedAndAddNothing)
{
    const juce::File broken = folder.GetFile("broken.wav");
    // Starts with the RIFF and WAVE marks but holds no chunks after them, so it fails only once
    // its content is examined.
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
    // One unreadable file rejects the whole import, fine.wav included, and the message gives bare
    // file names in the order passed. The last case fails with every key free: both files ask for
    // original key 127, and there is no room to separate them.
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
        // Each case starts from an empty model. AddZones then clears the history and the modified
        // flag, even when the case has no existing zones, so the checks below see only what the
        // import did.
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
    ASSERT_TRUE(Testing::WriteLongWavHeader(large, 2, 125000000));
    AddZones({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, large);
    // The end offset is the index of the last frame played, hence the -1 for the full length. Size
    // is therefore counted from the offsets and not from the file, and each zone counts in full
    // although the eight share one file.
    Model().keyZones[0]->sample->endOffsetSampleFrames = 125000000 - 1 - 50;
    editor->GetUndoManager().clearUndoHistory();

    editor->DoImportAudioFiles({Audio("exact.wav", -1, 100)});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Import Error");
    EXPECT_EQ(dialogs.shown[0].message, "Unable to complete. Total Multisample size would exceed 4GB.");
    EXPECT_EQ(Model().keyZones.size(), 8);

    // 99 mono frames of two bytes are 198 bytes, for a total of 3,999,999,998, which is just
    // allowed. The dialog count stays at one because the list still holds the earlier refusal.
    editor->DoImportAudioFiles({Audio("below.wav", -1, 99)});
    EXPECT_EQ(dialogs.shown.size(), 1u);
    ASSERT_EQ(Model().keyZones.size(), 9);
    EXPECT_EQ(Model().keyZones[8]->sample->file.getFileName(), "below.wav");
}

TEST_F(MultiSampleImportTest, SettingsGiveTheKeyDetectionAndKeepTheFolder)
{
    juce::PropertiesFile& settings = application->context->GetSettings();
    // Name and metadata disagree on purpose: the metadata says 48 and "C4" in the name is read as
    // 60, so the resulting key tells which source was used. Metadata wins unless the setting
    // forces the name.
    const juce::File named = Audio("sub/Piano_C4.wav", 48);

    editor->DoImportAudioFiles({named});
    EXPECT_EQ(settings.getValue("LastUsedWaveFileFolder"), folder.GetFile("sub").getFullPathName());
    ASSERT_EQ(Model().keyZones.size(), 1);
    EXPECT_EQ(Model().keyZones[0]->originalKey.get(), 48);

    // Empties the model so that the second import is again zone 0 and has the whole keyboard free.
    Model().Clear({});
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
    // Four passes are 4096 frames, more than the 4000 in the file. Without them the tail of the
    // earlier note could be taken for the new one, which must stay silent.
    for(int pass = 0; pass < 4; ++pass)
        render();
    ASSERT_TRUE(processor.AddPendingMidiMessage(juce::MidiMessage::noteOn(1, 60, 1.0f)));
    EXPECT_EQ(render(), 0.0f);
}
} // namespace Orvane::Common
