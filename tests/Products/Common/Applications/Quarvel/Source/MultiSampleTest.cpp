#include "MultiSample.h"
#include "AudioFixtures.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace Orvane::Common
{
namespace
{
using KeyRange = std::pair<int, int>; // bottom, top

class MultiSampleTest : public ::testing::Test
{
protected:
    KeyZone::Ptr AddZone(int bottom, int top)
    {
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        zone->bottomKey = bottom;
        zone->topKey = top;
        multiSample.AddKeyZone(zone);
        return zone;
    }

    void SetZones(const std::vector<KeyRange>& ranges)
    {
        multiSample.Clear({});
        for(const auto& [bottom, top] : ranges)
            AddZone(bottom, top);
    }

    std::vector<KeyRange> Zones() const
    {
        std::vector<KeyRange> ranges;
        for(auto* zone : multiSample.keyZones)
            ranges.emplace_back(zone->bottomKey.get(), zone->topKey.get());
        return ranges;
    }

    juce::File WriteWav(const juce::String& name, int channels, int frames)
    {
        Testing::AudioFileSpec spec;
        spec.channels = channels;
        spec.frames = frames;
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    Testing::TemporaryFolder folder;
};
} // namespace

TEST_F(MultiSampleTest, NewMultiSampleAndClearedOneHaveTheirInitialValuesAndAFreshIdentity)
{
    EXPECT_EQ(multiSample.tree.getType(), MultiSample::MultiSampleId);
    ASSERT_EQ(multiSample.tree.getNumChildren(), 1);
    EXPECT_EQ(multiSample.tree.getChild(0).getType(), MultiSample::KeyZonesId);
    EXPECT_EQ(multiSample.name.get(), "");
    EXPECT_EQ(multiSample.category.get(), "None");
    EXPECT_EQ(multiSample.numStartOffsetsToEnable.get(), 0);
    EXPECT_FALSE(multiSample.uuid.isNull());
    EXPECT_FALSE(multiSample.modified);

    KeyZone::Ptr zone = AddZone(10, 20);
    EXPECT_TRUE(multiSample.modified);
    EXPECT_EQ(zone->tree.getParent(), multiSample.tree.getChild(0));
    EXPECT_EQ(zone->originalKey.get(), 60);
    EXPECT_TRUE(zone->sample->oneShot.get());
    EXPECT_EQ(zone->tree.getChildWithName(KeyZone::SampleId), zone->sample->tree);

    multiSample.name = "Piano";
    multiSample.file = folder.GetFile("piano.velkmultisample");
    const juce::Uuid before = multiSample.uuid;
    multiSample.Clear("Ann");
    EXPECT_EQ(multiSample.name.get(), "");
    EXPECT_EQ(multiSample.author.get(), "Ann");
    EXPECT_EQ(multiSample.category.get(), "");
    EXPECT_EQ(multiSample.file, juce::File());
    EXPECT_TRUE(multiSample.keyZones.isEmpty());
    EXPECT_EQ(multiSample.tree.getChild(0).getNumChildren(), 0);
    EXPECT_NE(multiSample.uuid, before);
    EXPECT_FALSE(multiSample.modified);
    const juce::Uuid afterFirstClear = multiSample.uuid;
    multiSample.Clear("Ann");
    EXPECT_NE(multiSample.uuid, afterFirstClear);
}

TEST_F(MultiSampleTest, ChangingAZonesKeyPushesTheOverlappedNeighbourUnlessItWouldLoseItsLastKey)
{
    struct Case
    {
        const char* name;
        std::vector<KeyRange> zones;
        int zone;
        bool top;
        int key;
        bool adjust;
        std::vector<KeyRange> expected;
    };
    const Case cases[] = {
        {"top into the zone above", {{40, 45}, {48, 60}}, 0, true, 50, true, {{40, 50}, {51, 60}}},
        {"zone above of one key stays", {{40, 45}, {48, 48}}, 0, true, 50, true, {{40, 50}, {48, 48}}},
        {"top short of the zone above", {{40, 45}, {48, 60}}, 0, true, 47, true, {{40, 47}, {48, 60}}},
        {"bottom into the zone below", {{46, 50}, {30, 45}}, 0, false, 40, true, {{40, 50}, {30, 39}}},
        {"zone below of one key stays", {{46, 50}, {45, 45}}, 0, false, 40, true, {{40, 50}, {45, 45}}},
        {"nearest zone above only", {{40, 45}, {60, 70}, {48, 55}}, 0, true, 50, true, {{40, 50}, {60, 70}, {51, 55}}},
        {"first of two equal zones above",
         {{40, 45}, {48, 60}, {48, 62}},
         0,
         true,
         50,
         true,
         {{40, 50}, {51, 60}, {48, 62}}},
        {"switched off", {{40, 45}, {48, 60}}, 0, true, 50, false, {{40, 50}, {48, 60}}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetZones(c.zones);
        multiSample.adjustNeighbourZones = c.adjust;
        KeyZone* zone = multiSample.keyZones[c.zone];
        (c.top ? zone->topKey : zone->bottomKey) = c.key;
        EXPECT_EQ(Zones(), c.expected);
        EXPECT_TRUE(multiSample.modified);
    }
}

TEST_F(MultiSampleTest, UndoOfAKeyChangeRestoresBothZonesWithoutPushingAgainOrMarkingModified)
{
    SetZones({{40, 45}, {48, 60}});
    undoManager.clearUndoHistory();
    undoManager.beginNewTransaction("Change Top Key");
    multiSample.keyZones[0]->topKey = 50;
    ASSERT_EQ(Zones(), (std::vector<KeyRange>{{40, 50}, {51, 60}}));

    multiSample.modified = false;
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(Zones(), (std::vector<KeyRange>{{40, 45}, {48, 60}}));
    EXPECT_FALSE(multiSample.modified);
    ASSERT_TRUE(undoManager.redo());
    EXPECT_EQ(Zones(), (std::vector<KeyRange>{{40, 50}, {51, 60}}));
    EXPECT_FALSE(multiSample.modified);
}

TEST_F(MultiSampleTest, ConstrainedKeysStayBetweenTheZoneAndItsNeighbours)
{
    struct Case
    {
        const char* name;
        std::vector<KeyRange> zones; // the first is the dragged zone
        bool top;
        int requested;
        int allowed;
    };
    const Case cases[] = {
        {"bottom above a zone 30-39: lowest", {{40, 50}, {30, 39}}, false, 20, 31},
        {"bottom above a zone 30-39: inside", {{40, 50}, {30, 39}}, false, 35, 35},
        {"bottom never past the top", {{40, 50}, {30, 39}}, false, 60, 50},
        {"bottom without a zone below", {{40, 50}}, false, -5, 0},
        {"top below a zone 51-70: highest", {{40, 50}, {51, 70}}, true, 80, 69},
        {"top below a zone 51-70: inside", {{40, 50}, {51, 70}}, true, 60, 60},
        {"top never below the bottom", {{40, 50}, {51, 70}}, true, 30, 40},
        {"top without a zone above", {{40, 50}}, true, 200, 127},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetZones(c.zones);
        const std::vector<KeyRange> before = Zones();
        KeyZone::Ptr zone = multiSample.keyZones[0];
        const int allowed = c.top ? multiSample.ConstrainZoneTopKey(zone, c.requested)
                                  : multiSample.ConstrainZoneBottomKey(zone, c.requested);
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(Zones(), before);
    }
}

TEST_F(MultiSampleTest, ZoneLayoutIsValidOnlyWithoutOverlapsOrInvertedZones)
{
    struct Case
    {
        const char* name;
        std::vector<KeyRange> zones;
        bool valid;
    };
    const Case cases[] = {
        {"no zones", {}, true},
        {"adjacent", {{0, 49}, {50, 127}}, true},
        {"one key each", {{60, 60}, {61, 61}}, true},
        {"sharing a key", {{40, 50}, {50, 60}}, false},
        {"one inside the other", {{40, 60}, {45, 50}}, false},
        {"surrounding the other", {{45, 50}, {40, 60}}, false},
        {"inverted", {{50, 40}}, false},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetZones(c.zones);
        multiSample.adjustNeighbourZones = false;
        EXPECT_EQ(multiSample.IsValidZoneLayout(), c.valid);
        multiSample.adjustNeighbourZones = true;
    }
}

TEST_F(MultiSampleTest, SwitchingALoopOnMovesItsStartBetweenTheStartAndEightFramesBeforeTheEnd)
{
    struct Case
    {
        const char* name;
        int normal, loop, end;
        bool clamp;
        int expectedLoop;
    };
    const Case cases[] = {
        {"loop before the start", 200, 100, 1000, true, 200},
        {"loop too near the end", 0, 995, 1000, true, 992},
        {"loop inside", 0, 500, 1000, true, 500},
        {"switched off", 200, 100, 1000, false, 100},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetZones({{0, 127}});
        Sample& sample = *multiSample.keyZones[0]->sample;
        sample.normalStartOffsetSampleFrames = c.normal;
        sample.loopStartOffsetSampleFrames = c.loop;
        sample.endOffsetSampleFrames = c.end;
        multiSample.clampLoopStartOnLoopOn = c.clamp;
        sample.oneShot = false;
        EXPECT_EQ(sample.loopStartOffsetSampleFrames.get(), c.expectedLoop);
        multiSample.clampLoopStartOnLoopOn = true;
    }
}

TEST_F(MultiSampleTest, SizesCountResidentStartFramesAndTheWholeAudio)
{
    const juce::File mono = WriteWav("mono.wav", 1, 100000);
    const juce::File stereo = WriteWav("stereo.wav", 2, 20000);

    struct Zone
    {
        juce::File file; // none: no loaded audio
        int normalStart;
        int endOffset;
    };
    struct Case
    {
        const char* name;
        std::vector<Zone> zones;
        juce::int64 ram;
        juce::int64 storage;
    };
    const Case cases[] = {
        {"no zones", {}, 0, 128},
        {"one mono zone of 100,000 frames", {{mono, 0, 99999}}, 16416, 216672},
        {"short zone", {{mono, 0, 100}}, 101 * 2 + 32, 128 + (101 * 2 + 32) + 101 * 2 + 128},
        {"stereo zone from frame 1000",
         {{stereo, 1000, 19999}},
         8192 * 4 + 32,
         128 + (8192 * 4 + 32) + 19000 * 4 + 128},
        {"two zones",
         {{mono, 0, 99999}, {stereo, 1000, 19999}},
         16416 + 8192 * 4 + 32,
         128 + 16416 + 100000 * 2 + 128 + (8192 * 4 + 32) + 19000 * 4 + 128},
        {"zone without audio", {{juce::File(), 0, 99999}}, 32, 128 + 32 + 128},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        multiSample.Clear({});
        for(const Zone& z : c.zones)
        {
            KeyZone::Ptr zone = multiSample.CreateKeyZone();
            if(z.file != juce::File())
            {
                ASSERT_TRUE(zone->sample->ReadFromAudioFile(z.file, false, false));
            }
            zone->sample->normalStartOffsetSampleFrames = z.normalStart;
            zone->sample->endOffsetSampleFrames = z.endOffset;
            multiSample.AddKeyZone(zone);
        }
        multiSample.CalculateSizes();
        EXPECT_EQ(multiSample.ramSizeBytes, c.ram);
        EXPECT_EQ(multiSample.storageSizeBytes, c.storage);
    }
}

TEST_F(MultiSampleTest, PrecacheRangeRunsFromTheStartForAtMost8192FramesAndNotPastTheEnd)
{
    struct Case
    {
        const char* name;
        int normalStart, endOffset;
        juce::Range<int> expected;
    };
    const Case cases[] = {
        {"short sample", 0, 100, {0, 101}},
        {"long sample", 0, 99999, {0, 8192}},
        {"later start", 1000, 99999, {1000, 9192}},
        {"end just inside", 1000, 9190, {1000, 9191}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        zone->sample->normalStartOffsetSampleFrames = c.normalStart;
        zone->sample->endOffsetSampleFrames = c.endOffset;
        const juce::SparseSet<int> ranges = zone->sample->GetPrecacheRanges();
        ASSERT_EQ(ranges.getNumRanges(), 1);
        EXPECT_EQ(ranges.getRange(0), c.expected);
    }
}

TEST_F(MultiSampleTest, ZoneColoursComeFromThePaletteUndoably)
{
    struct Case
    {
        int index;
        juce::uint32 argb;
    };
    const Case cases[] = {{0, 0xFF611988}, {7, 0xFF5E1825}, {63, 0xFFAAE0F2}, {127, 0xFFF2BCAA}, {135, 0xFF3B3942}};
    KeyZone::Ptr zone = AddZone(0, 127);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        undoManager.beginNewTransaction();
        zone->SetColor(c.index);
        EXPECT_EQ(static_cast<juce::uint32>(zone->color.get()), c.argb);
        EXPECT_EQ(static_cast<juce::uint32>(static_cast<int>(zone->tree[KeyZone::ColorId])), c.argb);
    }
    zone->SetColor(136);
    zone->SetColor(-1);
    EXPECT_EQ(static_cast<juce::uint32>(zone->color.get()), 0xFF3B3942u);
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(static_cast<juce::uint32>(zone->color.get()), 0xFFF2BCAAu);
}

TEST_F(MultiSampleTest, ValidStringCharactersAreTheNinetyAcceptedAsciiCharacters)
{
    const juce::String& valid = MultiSample::ValidStringCharacters;
    EXPECT_EQ(valid.length(), 90);
    EXPECT_TRUE(valid.containsOnly(
        " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:;\"!?,-.~/&'+<=>@#$%*()_[]|"));
    for(const char* excluded : {"\\", "^", "`", "{", "}"})
        EXPECT_FALSE(valid.contains(excluded)) << excluded;
}
} // namespace Orvane::Common
