/*
 * Checks how a list of audio files becomes a plan of key zones: the keys and original key each new
 * zone gets, and when planning fails. The fixture writes small WAV files, puts existing zones into
 * a multisample and lets the planner fill a plan and a list of unreadable files. In an empty
 * multisample the files are sorted by original key and spread over the whole keyboard; otherwise
 * they go to free keys or to the key they are dropped on. The plan only describes the result, so
 * the tests also check that the multisample stays unchanged. The last test runs the mapping step
 * alone on zones built by hand.
 */
#include "KeyZonePlanner.h"
#include "AudioFixtures.h"
#include "MultiSample.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace Orvane::Common
{
namespace
{
using KeyRanges = std::vector<std::pair<int, int>>; // inclusive bottom and top keys

class KeyZonePlannerTest : public ::testing::Test
{
protected:
    // A mono WAV of frames frames; unityNote -1 writes no sampler metadata. The name must not end in a note name
    // unless the test means it to.
    juce::File Audio(const juce::String& name, int unityNote = -1, int frames = 100)
    {
        Testing::AudioFileSpec spec;
        spec.frames = frames;
        // Key 0 is a valid unity note, so only negative values mean that no metadata is written.
        if(unityNote >= 0)
            spec.metadata.set("MidiUnityNote", juce::String(unityNote));
        const juce::File file = folder.GetFile(name);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a file.
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    juce::Array<juce::File> KeylessFiles(int count)
    {
        juce::Array<juce::File> files;
        // The _x matters: a name ending in take0 would end in e0, which could be read as a note.
        for(int index = 0; index < count; ++index)
            files.add(Audio("take" + juce::String(index) + "_x.wav"));
        return files;
    }

    // Existing zones without audio, added as a loaded multisample has them.
    void AddZones(const KeyRanges& ranges)
    {
        for(const auto& [bottom, top] : ranges)
        {
            KeyZone::Ptr zone = multiSample.CreateKeyZone();
            zone->bottomKey = bottom;
            zone->topKey = top;
            multiSample.AddKeyZone(zone);
        }
        undoManager.clearUndoHistory();
    }

    // Entries for existing zones carry no zone pointer, which is how new ones are told apart.
    static KeyRanges RangesOf(const KeyZonePlan& plan, bool newZonesOnly)
    {
        KeyRanges ranges;
        // A JUCE range excludes its end, so the planned range 67 to 128 is reported as the
        // inclusive pair 67 and 127.
        for(const KeyZoneRange& range : plan.ranges)
            if(!newZonesOnly || range.zone != nullptr)
                ranges.emplace_back(range.keys.getStart(), range.keys.getEnd() - 1);
        return ranges;
    }

    // A drop key of -1 means that the files were not dropped on a key. Plan and list are members,
    // so a later call reuses those of the call before.
    bool Plan(const juce::Array<juce::File>& files, int dropKey = -1)
    {
        return KeyZonePlanner::BuildPlanForImport(multiSample, plan, files, false, invalid, dropKey);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Testing::TemporaryFolder folder;
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    KeyZonePlan plan;
    juce::StringArray invalid;
};
} // namespace

TEST_F(KeyZonePlannerTest, NewMultiSampleIsMappedAcrossTheKeyboardByOriginalKey)
{
    // Deliberately unsorted. Neighbouring zones meet halfway between their keys: 48 and 60 give
    // 54, so low ends there and mid starts at 55; 60 and 72 give 66, so high starts at 67.
    const juce::Array<juce::File> files{Audio("high.wav", 72), Audio("low.wav", 48), Audio("mid.wav", 60)};
    // The mapping reports its boundaries on standard output, and that text is part of what is
    // tested.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Plan(files));
    const std::string trace = testing::internal::GetCapturedStdout();

    // Plan order is file order; the keys come from the sorted order.
    EXPECT_EQ(RangesOf(plan, false), (KeyRanges{{67, 127}, {0, 54}, {55, 66}}));
    for(int index = 0; index < 3; ++index)
    {
        const KeyZoneRange& range = plan.ranges.getReference(index);
        EXPECT_EQ(range.index, index);
        EXPECT_EQ(range.zone->sample->file, files[index]);
        EXPECT_EQ(range.zone->bottomKey.get(), range.keys.getStart());
        EXPECT_EQ(range.zone->topKey.get(), range.keys.getEnd() - 1);
        // Colours follow the file order, not the order of the keys.
        EXPECT_EQ(static_cast<juce::uint32>(range.zone->color.get()), KeyZone::ZoneColors[static_cast<size_t>(index)]);
    }
    // Each line shows the upper zone's top key from its placement (file j at j x 42), before mapping reaches it.
    EXPECT_EQ(trace,
              "Automap - set zone 0 (orig key 48) top to 54 (with bottom 0), and zone 1 (orig key 60) bottom to "
              "55 (top 125)\n"
              "Automap - set zone 1 (orig key 60) top to 66 (with bottom 55), and zone 2 (orig key 72) bottom to "
              "67 (top 41)\n");
    // Three mono files of 100 frames at two bytes a sample, 600 bytes.
    EXPECT_EQ(plan.totalBytes, 3u * 100u * 2u);

    // Planning changes neither the multisample nor its undo history.
    EXPECT_EQ(multiSample.keyZones.size(), 0);
    EXPECT_FALSE(multiSample.modified);
    EXPECT_FALSE(undoManager.canUndo());
}

TEST_F(KeyZonePlannerTest, NewMultiSampleLayouts)
{
    struct Case
    {
        const char* name;
        std::vector<int> unityNotes; // -1: no key in the file
        bool planned;
        KeyRanges ranges; // in file order
        std::vector<int> originalKeys;
    };
    // With three keys of 60, the third file is sorted between the first and the second. The first
    // zone then ends at 60, the third file gets only key 61, because a zone needs at least one
    // key, and the second file takes the rest from 62. With two keys of 127 the first zone already
    // ends at 127 and nothing is left for the other.
    const Case cases[] = {
        {"one file without a key", {-1}, true, {{0, 127}}, {60}},
        {"equal keys insert after the first equal one",
         {60, 60, 60},
         true,
         {{0, 60}, {62, 127}, {61, 61}},
         {60, 60, 60}},
        {"two zones on the top key leave no room", {127, 127}, false, {}, {}},
        // Without keys, file j takes the middle of keys j x 42 to j x 42 + 41 as its key, then the keys are mapped.
        {"files without keys fall back to the middle of their slot",
         {-1, -1, -1},
         true,
         {{0, 42}, {43, 84}, {85, 127}},
         {21, 63, 105}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Array<juce::File> files;
        // The row's name goes into the file names, so rows do not overwrite each other's files in
        // the shared folder.
        for(size_t index = 0; index < c.unityNotes.size(); ++index)
            files.add(Audio(juce::String(c.name).retainCharacters("abcdefghijklmnopqrstuvwxyz") +
                                juce::String(static_cast<int>(index)) + "_x.wav",
                            c.unityNotes[index]));
        testing::internal::CaptureStdout();
        EXPECT_EQ(Plan(files), c.planned);
        // Must run before the loop goes on, because GoogleTest allows only one capture of standard
        // output at a time.
        testing::internal::GetCapturedStdout();
        if(!c.planned)
            continue;
        EXPECT_EQ(RangesOf(plan, false), c.ranges);
        std::vector<int> keys;
        for(const KeyZoneRange& range : plan.ranges)
            keys.push_back(range.zone->originalKey.get());
        EXPECT_EQ(keys, c.originalKeys);
    }
}

// A drop inside a longer zone cuts that zone before the drop key and shares out the rest: at 40 in
// 36 to 47, keys 40 to 47 give two files four each. If the division leaves a remainder, the last
// file takes it: 3 to 9 is split into 3 to 5 and 6 to 9.
TEST_F(KeyZonePlannerTest, AddingToExistingZones)
{
    struct Case
    {
        const char* name;
        KeyRanges existing;
        int numFiles;
        int dropKey;
        bool planned;
        KeyRanges ranges; // every entry, existing zones first
    };
    // Without a drop key the free keys are divided evenly, but a zone gets at most 12: 28 free
    // keys for two files would be 14 each and become 12, while 10 free keys give 5 each. In the
    // last row the search starts at 14, where only six keys are free for eight files, so it moves
    // down to 12, where each file gets one key.
    const Case cases[] = {
        {"free keys after a one-key zone, 12-key cap", {{0, 0}}, 1, -1, true, {{0, 0}, {1, 12}}},
        {"stops below the next occupied key", {{0, 0}, {5, 5}}, 1, -1, true, {{0, 0}, {5, 5}, {1, 4}}},
        {"two files share the free keys, 12 each", {{0, 99}}, 2, -1, true, {{0, 99}, {100, 111}, {112, 123}}},
        {"a placement skips occupied keys", {{0, 9}, {20, 127}}, 2, -1, true, {{0, 9}, {20, 127}, {10, 14}, {15, 19}}},
        {"drop splits the zone under it", {{36, 47}}, 2, 40, true, {{36, 39}, {40, 43}, {44, 47}}},
        {"last dropped file takes the rest", {{0, 9}}, 2, 3, true, {{0, 2}, {3, 5}, {6, 9}}},
        {"drop on a one-key zone searches from 6 keys below", {{60, 60}}, 1, 60, true, {{60, 60}, {54, 59}}},
        {"drop on a free key searches from 6 keys below", {{0, 49}}, 1, 70, true, {{0, 49}, {64, 75}}},
        {"drop low on the keyboard searches from key 0", {{100, 127}}, 1, 3, true, {{100, 127}, {0, 11}}},
        {"a full keyboard has no room", {{0, 127}}, 1, -1, false, {}},
        {"a drop searches down while too few keys are free above",
         {{20, 20}, {21, 127}},
         8,
         20,
         true,
         {{20, 20}, {21, 127}, {12, 12}, {13, 13}, {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19}}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rows share one multisample, so the zones of the row before have to go first.
        multiSample.Clear({});
        AddZones(c.existing);
        EXPECT_EQ(Plan(KeylessFiles(c.numFiles), c.dropKey), c.planned);
        if(c.planned)
        {
            EXPECT_EQ(RangesOf(plan, false), c.ranges);
        }
        for(int index = 0; index < plan.ranges.size(); ++index)
            EXPECT_EQ(plan.ranges.getReference(index).index, index);
        // The existing zones keep their keys until the plan is added.
        for(int index = 0; index < multiSample.keyZones.size(); ++index)
        {
            // A zone cut by a drop is shorter only in the plan: 36 to 47 becomes 36 to 39 there
            // and stays whole in the model.
            EXPECT_EQ(multiSample.keyZones[index]->bottomKey.get(), c.existing[static_cast<size_t>(index)].first);
            EXPECT_EQ(multiSample.keyZones[index]->topKey.get(), c.existing[static_cast<size_t>(index)].second);
        }
    }
}

TEST_F(KeyZonePlannerTest, ZoneWithoutAKeyInAFilledMultiSampleTakesTheMiddleOfItsKeys)
{
    // One occupied key is enough to make the multisample count as filled, so the files go to free
    // keys instead of being spread over the keyboard.
    AddZones({{0, 0}});
    ASSERT_TRUE(Plan({Audio("take_x.wav"), Audio("Horn_D4.wav")}));
    ASSERT_EQ(plan.ranges.size(), 3);
    EXPECT_EQ(RangesOf(plan, true), (KeyRanges{{1, 12}, {13, 24}}));
    // Entry 0 is the existing zone. The first new one has the 12 keys from 1 and no key of its
    // own, so it gets 1 + 6 = 7.
    EXPECT_EQ(plan.ranges.getReference(1).zone->originalKey.get(), 1 + 12 / 2);
    // The flag stays false, so a key derived from the range can be told from one found in the
    // file.
    EXPECT_FALSE(plan.ranges.getReference(1).zone->originalKeyFound);
    // D4 in the file name gives 62, although the zone's range of 13 to 24 does not contain that
    // key.
    EXPECT_EQ(plan.ranges.getReference(2).zone->originalKey.get(), 62);
}

TEST_F(KeyZonePlannerTest, NoMoreThan128ZonesArePlanned)
{
    KeyRanges oneKeyZones;
    // Leaves only keys 126 and 127 free.
    for(int key = 0; key < 126; ++key)
        oneKeyZones.emplace_back(key, key);
    AddZones(oneKeyZones);
    // Five files for two remaining places still succeed; the surplus files are left out of the
    // plan.
    ASSERT_TRUE(Plan(KeylessFiles(5), 20));
    EXPECT_EQ(RangesOf(plan, true), (KeyRanges{{126, 126}, {127, 127}}));
    EXPECT_EQ(plan.ranges.size(), 128);

    AddZones({{126, 126}, {127, 127}});
    // With 128 zones in the model even one file fails, and so does an empty list. Neither reports
    // a file as invalid, since that list is for unreadable files.
    EXPECT_FALSE(Plan(KeylessFiles(1)));
    EXPECT_FALSE(Plan({}));
    EXPECT_TRUE(invalid.isEmpty());
}

TEST_F(KeyZonePlannerTest, OneUnreadableFileFailsThePlanAndIsNamed)
{
    const juce::File broken = folder.GetFile("broken.wav");
    // Four characters of a WAV header without any content: the file exists but cannot be read as
    // audio.
    ASSERT_TRUE(broken.replaceWithText("RIFF"));
    const juce::File missing = folder.GetFile("missing.aif");
    EXPECT_FALSE(Plan({Audio("good_x.wav"), broken, missing}));
    // Both bad files are listed, by name without folder, so checking goes on after the first
    // failure.
    EXPECT_EQ(invalid, (juce::StringArray{"broken.wav", "missing.aif"}));
    EXPECT_EQ(multiSample.keyZones.size(), 0);
}

TEST_F(KeyZonePlannerTest, TotalBytesCountEveryZoneOfThePlannedMultiSample)
{
    Testing::AudioFileSpec stereo;
    stereo.channels = 2;
    stereo.frames = 1000;
    const juce::File stereoFile = folder.GetFile("stereo_x.wav");
    ASSERT_TRUE(Testing::WriteAudioFile(stereoFile, stereo));
    KeyZone::Ptr existing = multiSample.CreateKeyZone();
    ASSERT_TRUE(existing->ImportFromAudioFile(stereoFile, false));
    // Frames before the start offset are not counted, so 900 of the 1000 remain.
    existing->sample->normalStartOffsetSampleFrames = 100;
    existing->bottomKey = 0;
    existing->topKey = 10;
    multiSample.AddKeyZone(existing);

    ASSERT_TRUE(Plan({Audio("mono_x.wav", -1, 500)}));
    // The existing zone counts 900 frames x 2 channels x 2 bytes = 3600, the new mono one 500 x 2
    // = 1000, together 4600.
    EXPECT_EQ(plan.totalBytes, 900u * 2u * 2u + 500u * 2u);
}

TEST(KeyZoneAutoMap, SortedZonesGetAdjoiningRangesOrFailWhenKeysRunOut)
{
    juce::UndoManager undoManager;
    MultiSample multiSample(&undoManager);
    // The zones are created by the multisample but not added to it. The caller has to list the
    // keys in ascending order, as the mapping expects them sorted.
    const auto zonesWithKeys = [&](std::vector<int> keys)
    {
        juce::ReferenceCountedArray<KeyZone> zones;
        for(int key : keys)
        {
            KeyZone::Ptr zone = multiSample.CreateKeyZone();
            zone->originalKey = key;
            // A recognisable starting range, so a zone that the mapping never reached can be seen
            // in the result.
            zone->bottomKey = 90;
            zone->topKey = 100;
            zones.add(zone);
        }
        return zones;
    };
    const auto rangesOf = [](const juce::ReferenceCountedArray<KeyZone>& zones)
    {
        KeyRanges ranges;
        for(auto* zone : zones)
            ranges.emplace_back(zone->bottomKey.get(), zone->topKey.get());
        return ranges;
    };

    testing::internal::CaptureStdout();
    auto one = zonesWithKeys({30});
    EXPECT_TRUE(KeyZonePlanner::AutoMapSortedZones(one));
    EXPECT_EQ(rangesOf(one), (KeyRanges{{0, 127}}));

    // The boundaries are rounded down: 0 and 1 meet at 0, leaving the first zone one key, and 1
    // and 126 meet at 63.
    auto spread = zonesWithKeys({0, 1, 126});
    EXPECT_TRUE(KeyZonePlanner::AutoMapSortedZones(spread));
    EXPECT_EQ(rangesOf(spread), (KeyRanges{{0, 0}, {1, 63}, {64, 127}}));

    // The boundary at 127 leaves the last zone nothing: the ranges set so far stay.
    auto full = zonesWithKeys({10, 127, 127});
    // 10 and 127 meet at 68. The second zone then ends at 127, so the third would have to start at
    // 128 and keeps its 90 to 100.
    EXPECT_FALSE(KeyZonePlanner::AutoMapSortedZones(full));
    EXPECT_EQ(rangesOf(full), (KeyRanges{{0, 68}, {69, 127}, {90, 100}}));

    juce::ReferenceCountedArray<KeyZone> none;
    // Nothing to map counts as a failure, not as an empty success.
    EXPECT_FALSE(KeyZonePlanner::AutoMapSortedZones(none));
    testing::internal::GetCapturedStdout();
}
} // namespace Orvane::Common
