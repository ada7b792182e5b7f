// The multisample model, its files and the key-zone plan of an import.
#include "MultiSample.h"
#include "AudioFixtures.h"
#include "KeyZonePlanner.h"
#include "LibrarianFileUtility.h"
#include "MultiSampleFileReader.h"
#include "QuarvelApplicationContext.h"
#include "SampleData.pb.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "Storage/ReplacingFileWriter.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <utility>
#include <vector>

namespace Orvane::Common
{
namespace
{
using KeyRange = std::pair<int, int>; // bottom, top

// Fixture for the multisample model held in memory. Its tests describe a layout as bottom and top
// key pairs, build it with SetZones, act on one zone or on the whole model, and compare what Zones
// reads back. Both keys of a pair belong to the zone, so {40, 45} covers six keys.
class MultiSampleTest : public ::testing::Test
{
protected:
    // The keys are set before the zone joins the multisample, and this order matters. Tests that
    // need overlapping ranges rely on SetZones leaving them as given, although a key change of a
    // zone already in the multisample can push its neighbour.
    KeyZone::Ptr AddZone(int bottom, int top)
    {
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        zone->bottomKey = bottom;
        zone->topKey = top;
        multiSample.AddKeyZone(zone);
        return zone;
    }

    // Clear comes first, so a zone's index in keyZones equals its position in ranges. The case
    // tables refer to zones by that index. Clear also gives the multisample a new identity and
    // resets modified, after which each added zone sets modified again.
    void SetZones(const std::vector<KeyRange>& ranges)
    {
        multiSample.Clear({});
        for(const auto& [bottom, top] : ranges)
            AddZone(bottom, top);
    }

    // The pairs come in the order of keyZones, which is the order of adding and not of the keys. A
    // zone at 46-50 added before one at 30-45 is therefore still listed first.
    std::vector<KeyRange> Zones() const
    {
        std::vector<KeyRange> ranges;
        for(auto* zone : multiSample.keyZones)
            ranges.emplace_back(zone->bottomKey.get(), zone->topKey.get());
        return ranges;
    }

    // A failure to write is reported with EXPECT_TRUE because the fatal ASSERT macros can be used
    // only in functions that return void. The file is returned either way, so a test that depends
    // on the audio has to check its own reading.
    juce::File WriteWav(const juce::String& name, int channels, int frames)
    {
        Testing::AudioFileSpec spec;
        spec.channels = channels;
        spec.frames = frames;
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    // The undo manager is declared before the multisample that takes its address. Members are
    // destroyed in reverse order, so it also outlives the multisample; swapping the two lines
    // would break that.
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
    // A newly constructed multisample has the category "None", while Clear leaves the category
    // empty, as checked further down. The two states are not interchangeable for code that
    // compares the category.
    EXPECT_EQ(multiSample.category.get(), "None");
    EXPECT_EQ(multiSample.numStartOffsetsToEnable.get(), 0);
    EXPECT_FALSE(multiSample.uuid.isNull());
    EXPECT_FALSE(multiSample.modified);

    KeyZone::Ptr zone = AddZone(10, 20);
    EXPECT_TRUE(multiSample.modified);
    // The zone's own tree hangs below the KeyZones child, and the sample's tree below the zone's.
    // Clear has to empty both keyZones and this child, which is why both are checked after it.
    EXPECT_EQ(zone->tree.getParent(), multiSample.tree.getChild(0));
    EXPECT_EQ(zone->originalKey.get(), 60);
    EXPECT_TRUE(zone->sample->oneShot.get());
    EXPECT_EQ(zone->tree.getChildWithName(KeyZone::SampleId), zone->sample->tree);

    multiSample.name = "Piano";
    multiSample.file = folder.GetFile("piano.velkmultisample");
    // This is a copy, so it keeps the old identity when Clear replaces the one in the multisample.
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
    // The second Clear meets a multisample that is empty already and has the same author. It must
    // still produce a new identity, so Clear may not return early when there is nothing to remove.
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
    // Moving the top of 40-45 to 50 covers keys 48 to 50 of the zone 48-60, whose bottom becomes
    // 50 + 1 = 51. Downwards it is the mirror image: a bottom at 40 sets the top of 30-45 to 39. A
    // zone holding only key 48 would become 51-48, so it stays and the overlap remains. With 60-70
    // stored before 48-55, the pushed zone is 48-55, so nearness in keys decides and not the order
    // of storage.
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
        // Set for each case after the layout is built, because the last case switches it off. It
        // must be in place before the key assignment below, which is what triggers the push.
        multiSample.adjustNeighbourZones = c.adjust;
        // The multisample's own array keeps the zone alive, so a plain pointer is enough here. The
        // conditional on the next line yields a reference to one of the two keys, and the
        // assignment goes through that key's setter.
        KeyZone* zone = multiSample.keyZones[c.zone];
        (c.top ? zone->topKey : zone->bottomKey) = c.key;
        EXPECT_EQ(Zones(), c.expected);
        // Changing a key marks the multisample modified whether or not a neighbour was pushed, but
        // adding the zones has already set the flag, so this check alone would not show it.
        EXPECT_TRUE(multiSample.modified);
    }
}

TEST_F(MultiSampleTest, UndoOfAKeyChangeRestoresBothZonesWithoutPushingAgainOrMarkingModified)
{
    SetZones({{40, 45}, {48, 60}});
    // Dropping the history of the two added zones and opening a transaction leaves one step to
    // undo. The push belongs to that same step: one undo takes the top back from 50 to 45 and also
    // the neighbour's bottom from 51 to 48.
    undoManager.clearUndoHistory();
    undoManager.beginNewTransaction("Change Top Key");
    multiSample.keyZones[0]->topKey = 50;
    ASSERT_EQ(Zones(), (std::vector<KeyRange>{{40, 50}, {51, 60}}));

    // Reset by hand, so that a true value after undo or redo could come only from those calls. The
    // flag is not part of the undo history, and replaying a change must not set it.
    multiSample.modified = false;
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(Zones(), (std::vector<KeyRange>{{40, 45}, {48, 60}}));
    EXPECT_FALSE(multiSample.modified);
    // Redo restores both recorded values. The neighbour must end at 51-60 exactly as after the
    // first change, without a further push being added to the history being replayed.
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
    // The neighbour has to keep at least one key. Against a zone 30-39 the dragged bottom may go
    // down to 30 + 1 = 31, and against 51-70 the dragged top may go up to 70 - 1 = 69. On the
    // other side the zone's own opposite key is the limit: a bottom request of 60 in 40-50 gives
    // 50. With no neighbour in that direction, the limits are keys 0 and 127.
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
        // These calls only calculate the allowed key. The caller has to assign it, which is why
        // the zones are compared with their earlier state below.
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
    // Ends are inclusive, so 0-49 and 50-127 merely touch, while 40-50 and 50-60 both own key 50.
    // Containment is tested in both orders of storage, because a check of one zone's ends against
    // the other finds only one of them. An inverted zone is invalid even when it is alone.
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
    // The loop start is limited to the span from the start offset to the end offset minus 8. With
    // an end of 1000, a loop start of 995 becomes 992; with a start of 200, one of 100 becomes
    // 200. A value already inside the span, such as 500, is kept.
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
        // All three offsets are in place before the loop is switched on, because the clamp works
        // from the values it finds at that moment. The loop start of 100 lies before the start of
        // 200 until then.
        sample.normalStartOffsetSampleFrames = c.normal;
        sample.loopStartOffsetSampleFrames = c.loop;
        sample.endOffsetSampleFrames = c.end;
        multiSample.clampLoopStartOnLoopOn = c.clamp;
        // Clearing oneShot is what switches the loop on. A new zone starts with oneShot true, so
        // this is a real change in each case, and the clamp switch must have been set before it.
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
    // Samples take 2 bytes per frame and channel. A zone's RAM is up to 8192 frames plus 32 bytes,
    // so the mono zone needs 8192 x 2 + 32 = 16416. Storage starts at 128 and adds, for each zone,
    // its RAM size, the frames from start to end, and 128: 128 + 16416 + 200000 + 128 = 216672.
    // End offsets are inclusive, so 0 to 100 makes 101 frames, and 1000 to 19999 makes 19000.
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
                // Only zones that name a file are read; the others test a zone with no source. The
                // offsets are assigned after reading, so the values of the case hold whatever the
                // reading has set.
                ASSERT_TRUE(zone->sample->ReadFromAudioFile(z.file, false, false));
            }
            zone->sample->normalStartOffsetSampleFrames = z.normalStart;
            zone->sample->endOffsetSampleFrames = z.endOffset;
            multiSample.AddKeyZone(zone);
        }
        // The two size fields are filled by this call, so it must follow the last change to the
        // zones. A zone without audio still counts its fixed 32 bytes of RAM, whatever its end
        // offset says.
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
    // The end offset names the last frame, while the end of a juce::Range lies one past it, hence
    // 0 to 100 gives {0, 101}. From frame 1000 the limit is 1000 + 8192 = 9192. An end offset of
    // 9190 closes the range at 9191, one frame before that limit.
    const Case cases[] = {
        {"short sample", 0, 100, {0, 101}},
        {"long sample", 0, 99999, {0, 8192}},
        {"later start", 1000, 99999, {1000, 9192}},
        {"end just inside", 1000, 9190, {1000, 9191}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The range follows from the offsets alone. The sample has no audio here, and the zone is
        // not added to the multisample.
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
    // The highest index used with success is 135. The colours are given as unsigned ARGB values,
    // but a zone keeps its colour as an int, in which an opaque colour such as 0xFF611988 is
    // negative; this is why the checks cast before they compare.
    const Case cases[] = {{0, 0xFF611988}, {7, 0xFF5E1825}, {63, 0xFFAAE0F2}, {127, 0xFFF2BCAA}, {135, 0xFF3B3942}};
    KeyZone::Ptr zone = AddZone(0, 127);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        // Each colour gets its own transaction. Without this, the undo at the end would take back
        // the whole series and not just the last colour.
        undoManager.beginNewTransaction();
        zone->SetColor(c.index);
        EXPECT_EQ(static_cast<juce::uint32>(zone->color.get()), c.argb);
        EXPECT_EQ(static_cast<juce::uint32>(static_cast<int>(zone->tree[KeyZone::ColorId])), c.argb);
    }
    // Indexes on either side of the palette are ignored, so the colour of index 135 stays. No
    // transaction begins here, so the undo below still takes back the step of index 135 and
    // returns to the colour of index 127.
    zone->SetColor(136);
    zone->SetColor(-1);
    EXPECT_EQ(static_cast<juce::uint32>(zone->color.get()), 0xFF3B3942u);
    ASSERT_TRUE(undoManager.undo());
    EXPECT_EQ(static_cast<juce::uint32>(zone->color.get()), 0xFFF2BCAAu);
}

TEST_F(MultiSampleTest, ValidStringCharactersAreTheNinetyAcceptedAsciiCharacters)
{
    const juce::String& valid = MultiSample::ValidStringCharacters;
    // There are 95 printable ASCII characters, from the space to the tilde. Without the five
    // listed below, 90 remain: the space, 52 letters, 10 digits and 27 signs.
    EXPECT_EQ(valid.length(), 90);
    EXPECT_TRUE(valid.containsOnly(
        " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:;\"!?,-.~/&'+<=>@#$%*()_[]|"));
    for(const char* excluded : {"\\", "^", "`", "{", "}"})
        EXPECT_FALSE(valid.contains(excluded)) << excluded;
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
// Every setting of a zone and its sample, for field-by-field comparison.
struct ZoneSettings
{
    // These members are filled by position in Of. Many neighbours share the type int, so two of
    // them in a different order there would still compile and put values under the wrong names.
    int tune, originalKey, bottomKey, topKey, channelSelect, leftLevel, rightLevel, color;
    bool fixedPitch;
    juce::String file;
    int loopTune, normalStart, endOffset, loopStart;
    bool oneShot, boost, audioLoaded;

    // Copies the present values out of the zone, so the result does not change with later edits.
    // The last value tells whether sample data is in memory: a source may exist without data when
    // only a file's header has been read.
    static ZoneSettings Of(const KeyZone& zone)
    {
        const Sample& sample = *zone.sample;
        return {zone.tuneTenthsOfCents.get(),
                zone.originalKey.get(),
                zone.bottomKey.get(),
                zone.topKey.get(),
                zone.channelSelect.get(),
                zone.leftLevelSignedTenthsOfPercent.get(),
                zone.rightLevelSignedTenthsOfPercent.get(),
                zone.color.get(),
                zone.fixedPitch.get(),
                sample.file.getFullPathName(),
                sample.loopTuneTenthsOfCents.get(),
                sample.normalStartOffsetSampleFrames.get(),
                sample.endOffsetSampleFrames.get(),
                sample.loopStartOffsetSampleFrames.get(),
                sample.oneShot.get(),
                sample.boost12dB.get(),
                sample.source != nullptr && sample.source->data != nullptr};
    }

    // The defaulted comparison covers every member, so a setting added to the struct and to Of is
    // compared without further work.
    bool operator==(const ZoneSettings&) const = default;
};

// Fixture for saving and recalling. Tests either go through a real container file with WriteToFile
// and ReadStoredMessage, or skip the container and pass a message between Store and Recall. The
// scripted dialogs record what would have been shown to a user.
class MultiSampleFileTest : public ::testing::Test
{
protected:
    juce::File WriteWav(const juce::String& relativePath, int frames = 20000, bool aiff = false)
    {
        Testing::AudioFileSpec spec;
        spec.format = aiff ? Testing::AudioFileSpec::Format::Aiff : Testing::AudioFileSpec::Format::Wav;
        spec.frames = frames;
        const juce::File file = folder.GetFile(relativePath);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    // An empty juce::File asks for a zone without audio. With a file, the reading happens before
    // the zone joins the target, so tests that set offsets do so on the returned zone afterwards
    // and override what the file gave.
    KeyZone::Ptr AddZone(MultiSample& target, const juce::File& audio, int bottom, int top)
    {
        KeyZone::Ptr zone = target.CreateKeyZone();
        zone->bottomKey = bottom;
        zone->topKey = top;
        if(audio != juce::File())
        {
            EXPECT_TRUE(zone->sample->ReadFromAudioFile(audio, true, true));
        }
        target.AddKeyZone(zone);
        return zone;
    }

    // The container's content message, read as the file's reader reads it.
    static bool ReadStoredMessage(const juce::File& file, VelkQuarvel::MultiSample& message,
                                  VelkProtocolMessage::FileInfo* fileInfo = nullptr)
    {
        CodedStreamInput input;
        FileHeader header;
        // The order follows the container: the header, then one sized message for each payload.
        // The first payload is the ExtendedFileInfo, which is skipped, and the second is the
        // multisample. The chain stops at the first failure, and fileInfo is filled only when the
        // message has been read as well.
        if(!input.Open(file.getFullPathName().toStdString(), 0) || !header.Read(input) ||
           !input.SkipSizedMessage(nullptr) || !input.ReadSizedMessage(&message, nullptr))
            return false;
        if(fileInfo != nullptr)
            *fileInfo = header.GetFileInfo();
        return true;
    }

    // Sends a message through its serialized bytes, so that Recall gets what the parser makes of
    // them and not the object the test or Store filled in.
    static VelkQuarvel::MultiSample RoundTrip(const VelkQuarvel::MultiSample& message)
    {
        VelkQuarvel::MultiSample parsed;
        EXPECT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
        return parsed;
    }

    // Declared first, so JUCE is initialised before the other members are constructed and shut
    // down after they have been destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
    QuarvelApplicationContext context;
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
};
} // namespace

TEST_F(MultiSampleFileTest, SavedAndReopenedMultiSampleIsEqualFieldForField)
{
    const juce::File msFile = folder.GetFile("set/Grand.velkmultisample");
    multiSample.Clear("Ann");
    // The escapes are the two UTF-8 bytes of one letter outside ASCII, which checks that names are
    // stored as UTF-8 and not cut down to plain ASCII.
    multiSample.name = juce::String::fromUTF8("Fl\xc3\xbcgel");
    multiSample.category = "Keys";
    multiSample.userNotes = "line one\nline two";
    multiSample.numStartOffsetsToEnable = 3;

    // The zones place their audio in three ways relative to the saved file: beside it, in a
    // sub-folder, and in a folder reached only by going up. The first zone gets a non-default
    // value for nearly every setting, so that a field lost in the file shows up as a difference.
    KeyZone::Ptr low = AddZone(multiSample, WriteWav("set/low.wav"), 0, 47);
    low->tuneTenthsOfCents = 125;
    low->sample->loopTuneTenthsOfCents = -37;
    low->leftLevelSignedTenthsOfPercent = 1000;
    low->rightLevelSignedTenthsOfPercent = -255;
    low->channelSelect = 2;
    low->fixedPitch = true;
    low->SetColor(12);
    low->sample->boost12dB = true;
    low->sample->normalStartOffsetSampleFrames = 100;
    low->sample->loopStartOffsetSampleFrames = 4000;
    low->sample->endOffsetSampleFrames = 15000;
    low->sample->oneShot = false;
    KeyZone::Ptr mid = AddZone(multiSample, WriteWav("set/sub/mid.aif", 20000, true), 48, 71);
    mid->originalKey = 60;
    KeyZone::Ptr high = AddZone(multiSample, WriteWav("other/high.wav"), 72, 127);
    high->originalKey = 84;
    high->tuneTenthsOfCents = -999; // the lowest the tune control takes

    ASSERT_TRUE(multiSample.WriteToFile(&context, msFile.getFullPathName()));
    EXPECT_EQ(multiSample.file, msFile);
    EXPECT_TRUE(dialogs.shown.empty());

    juce::String version, created, notes;
    ASSERT_TRUE(LibrarianFileUtility::ValidateFile(&context, msFile.getFullPathName(), {"SingleItem", "MultiSample"}, 1,
                                                   1, version, created, notes));
    VelkQuarvel::MultiSample message;
    VelkProtocolMessage::FileInfo fileInfo;
    ASSERT_TRUE(ReadStoredMessage(msFile, message, &fileInfo));
    // The multisample is the second payload, which is why the readers pass over one message before
    // it. Its payload version is 0, the version the reader accepts.
    ASSERT_EQ(fileInfo.payload_info_size(), 2);
    EXPECT_EQ(fileInfo.payload_info(0).type(), "ExtendedFileInfo");
    EXPECT_EQ(fileInfo.payload_info(1).type(), "MultiSample");
    EXPECT_EQ(fileInfo.payload_info(1).version(), 0);
    EXPECT_EQ(fileInfo.payload_info(1).num_items(), 1);
    ASSERT_EQ(message.key_zone_size(), 3);
    // Paths are stored relative to the folder of the multisample with forward slashes. A file in a
    // sibling folder gets "..", so the whole folder tree can be moved together without losing its
    // audio.
    EXPECT_EQ(message.key_zone(0).sample().wave_file_path(), "low.wav");
    EXPECT_EQ(message.key_zone(1).sample().wave_file_path(), "sub/mid.aif");
    EXPECT_EQ(message.key_zone(2).sample().wave_file_path(), "../other/high.wav");
    // The two tunes use different units in the file. This field holds tenths of a cent unchanged,
    // 125 as 125.0, although its name says cents. The loop tune is stored in real cents, -37 as
    // -3.7. Levels are stored in percent, so -255 becomes -25.5.
    EXPECT_EQ(message.key_zone(0).tune_cents(), 125.0f);
    EXPECT_EQ(message.key_zone(0).sample().loop_tune_cents(), -3.7f);
    EXPECT_EQ(message.key_zone(0).left_level_offset_signed_percent(), 100.0f);
    EXPECT_EQ(message.key_zone(0).right_level_offset_signed_percent(), -25.5f);
    EXPECT_EQ(message.key_zone(0).color_argb(), 0xFFB32D2Du);
    EXPECT_EQ(message.key_zone(0).channel_select(), VelkQuarvel::KeyZone::CHANNEL_SELECT_RIGHT);
    EXPECT_EQ(message.key_zone(0).sample().additional_start_offset_sample_frames_size(), 0);
    // The identity is stored as the 16 raw bytes of the Uuid and not as text.
    EXPECT_EQ(message.uuid(), std::string(reinterpret_cast<const char*>(multiSample.uuid.getRawData()), 16));

    juce::UndoManager otherUndo;
    MultiSample reopened(&otherUndo);
    // The target gets a different author first, so "Ann" below can have come only from the
    // recalled message.
    reopened.Clear("Someone");
    // The file is passed along because the stored relative paths are resolved against its folder.
    // The last argument asks for the audio data as well; with false only the headers are read.
    reopened.Recall(message, msFile, true);
    EXPECT_EQ(reopened.file, msFile);
    EXPECT_EQ(reopened.name.get(), multiSample.name.get());
    EXPECT_EQ(reopened.author.get(), "Ann");
    EXPECT_EQ(reopened.category.get(), "Keys");
    EXPECT_EQ(reopened.userNotes.get(), multiSample.userNotes.get());
    EXPECT_EQ(reopened.numStartOffsetsToEnable.get(), 3);
    EXPECT_EQ(reopened.uuid, multiSample.uuid);
    EXPECT_FALSE(reopened.modified);
    // Recalling assigns keys and loop settings that would otherwise push neighbours or move loop
    // starts. Both switches have to be on again afterwards, or later edits by the user would lose
    // these adjustments.
    EXPECT_TRUE(reopened.adjustNeighbourZones);
    EXPECT_TRUE(reopened.clampLoopStartOnLoopOn);
    ASSERT_EQ(reopened.keyZones.size(), 3);
    for(int index = 0; index < 3; ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(ZoneSettings::Of(*reopened.keyZones[index]), ZoneSettings::Of(*multiSample.keyZones[index]));
        EXPECT_TRUE(ZoneSettings::Of(*reopened.keyZones[index]).audioLoaded);
    }
}

TEST_F(MultiSampleFileTest, TuneAndLevelsRoundTripForEveryTenthWithinTheirControlsAndAreHeldToThemBeyond)
{
    // Tune and loop tune from -99.9 to 99.9 cents, levels from -100.0 to 100.0 %; every tenth from -20000 to 20000
    // goes through the file.
    const auto tune = [](int value) { return std::clamp(value, -999, 999); };
    // Levels stop at 1000 tenths and tunes at 999, so 1000 is a legal level but becomes 999 as a
    // tune. A limit shared by both would fail at exactly that value.
    const auto level = [](int value) { return std::clamp(value, -1000, 1000); };
    constexpr int lowest = -20000, highest = 20000;
    int mismatches = 0;
    // A multisample holds a limited number of zones, so the 40001 values are spread over several
    // multisamples. Each zone carries one value, and zone index i of a chunk belongs to the value
    // first + i. The last chunk may be shorter, which the std::min below takes care of.
    for(int first = lowest; first <= highest; first += MultiSample::maxKeyZones)
    {
        juce::UndoManager chunkUndo;
        MultiSample stored(&chunkUndo);
        const int last = std::min(highest, first + MultiSample::maxKeyZones - 1);
        for(int value = first; value <= last; ++value)
        {
            // All zones span the whole keyboard and have no audio, as only the tune and level
            // numbers matter here. Overlapping zones are no obstacle to Store and Recall.
            KeyZone::Ptr zone = AddZone(stored, {}, 0, 127);
            zone->tuneTenthsOfCents = value;
            zone->leftLevelSignedTenthsOfPercent = value;
            // The right level gets the opposite sign, so an exchange of left and right would show
            // for every value except 0.
            zone->rightLevelSignedTenthsOfPercent = -value;
            zone->sample->loopTuneTenthsOfCents = value;
        }
        VelkQuarvel::MultiSample message;
        stored.Store(message, folder.GetFolder());
        MultiSample recalled(&chunkUndo);
        // Recall replaces everything in its target, so the zone count checked next is that of this
        // chunk alone. The file named here does not have to exist; it only supplies the folder for
        // paths.
        recalled.Recall(RoundTrip(message), folder.GetFile("x.velkmultisample"), false);
        ASSERT_EQ(recalled.keyZones.size(), last - first + 1);
        for(int index = 0; index < recalled.keyZones.size(); ++index)
        {
            const KeyZone& zone = *recalled.keyZones[index];
            const int value = first + index;
            if(zone.tuneTenthsOfCents.get() != tune(value) ||
               zone.leftLevelSignedTenthsOfPercent.get() != level(value) ||
               zone.rightLevelSignedTenthsOfPercent.get() != level(-value) ||
               zone.sample->loopTuneTenthsOfCents.get() != tune(value))
            {
                ADD_FAILURE() << "value " << value;
                // Each wrong value is reported, and the test gives up with the eleventh. An error
                // in the conversion would otherwise print tens of thousands of lines.
                if(++mismatches > 10)
                    return;
            }
        }
    }
}

TEST_F(MultiSampleFileTest, StoredSamplePathsResolveAgainstTheMultiSampleFolder)
{
    const juce::File base = folder.GetFile("lib/set");
    struct Case
    {
        const char* name;
        std::string stored;
        juce::File resolved;
    };
    // Relative names are joined to the folder, and ".." is resolved, so lib/set with
    // "../other/c.wav" gives lib/other/c.wav. A Windows path loses its drive and has its
    // backslashes turned into folders below the base. A path that begins with a slash is used as
    // it stands.
    const Case cases[] = {
        {"bare name", "a.wav", base.getChildFile("a.wav")},
        {"sub-folder", "sub/b.wav", base.getChildFile("sub/b.wav")},
        {"sibling folder", "../other/c.wav", folder.GetFile("lib/other/c.wav")},
        {"windows drive path", "D:\\Samples\\Piano\\C3.wav", base.getChildFile("Samples/Piano/C3.wav")},
        {"absolute", "/srv/audio/d.wav", juce::File("/srv/audio/d.wav")},
    };
    VelkQuarvel::MultiSample message;
    for(const Case& c : cases)
        message.add_key_zone()->mutable_sample()->set_wave_file_path(c.stored);
    // None of the named files exists. The resolved path has to be kept on the sample even so,
    // since a search for the missing file starts from its name.
    multiSample.Recall(message, base.getChildFile("m.velkmultisample"), false);
    ASSERT_EQ(multiSample.keyZones.size(), static_cast<int>(std::size(cases)));
    for(int index = 0; index < multiSample.keyZones.size(); ++index)
    {
        SCOPED_TRACE(cases[index].name);
        EXPECT_EQ(multiSample.keyZones[index]->sample->file, cases[index].resolved);
    }

    // And back: paths are stored relative to the folder they are saved against.
    VelkQuarvel::MultiSample stored;
    // What is written comes from the resolved file and not from the text first read. The Windows
    // path therefore goes back as "Samples/Piano/C3.wav", without its drive.
    multiSample.Store(stored, base);
    EXPECT_EQ(stored.key_zone(0).sample().wave_file_path(), "a.wav");
    EXPECT_EQ(stored.key_zone(1).sample().wave_file_path(), "sub/b.wav");
    EXPECT_EQ(stored.key_zone(2).sample().wave_file_path(), "../other/c.wav");
    EXPECT_EQ(stored.key_zone(3).sample().wave_file_path(), "Samples/Piano/C3.wav");
}

TEST_F(MultiSampleFileTest, RecallTakesIdentityColourZoneCountAndKeysAsTheFileAllows)
{
    VelkQuarvel::MultiSample message;
    // Two zones more than the 128 that Recall keeps. The extra ones are given key 0, because their
    // index would lie beyond key 127.
    for(int index = 0; index < 130; ++index)
    {
        VelkQuarvel::KeyZone* zone = message.add_key_zone();
        zone->set_bottom_key(index < 128 ? index : 0);
        zone->set_top_key(index < 128 ? index : 0);
        zone->set_original_key(60);
    }
    // Colour values are taken as they are: 0 is not replaced by a default, and the alpha of 0x80
    // survives. Keys are treated differently and held to 0 to 127, so -4 becomes 0, while 300 and
    // 128 become 127. A channel selection that the format does not know, here 7, falls back to 0.
    message.mutable_key_zone(0)->set_color_argb(0);
    message.mutable_key_zone(1)->set_color_argb(0x80123456u);
    message.mutable_key_zone(2)->set_bottom_key(-4);
    message.mutable_key_zone(2)->set_top_key(300);
    message.mutable_key_zone(2)->set_original_key(128);
    message.mutable_key_zone(3)->set_channel_select(static_cast<VelkQuarvel::KeyZone_ChannelSelect>(7));
    const juce::File file = folder.GetFile("m.velkmultisample");

    multiSample.Recall(message, file, false);
    ASSERT_EQ(multiSample.keyZones.size(), 128);
    EXPECT_EQ(multiSample.tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren(), 128);
    EXPECT_EQ(multiSample.keyZones[0]->color.get(), 0);
    EXPECT_EQ(static_cast<juce::uint32>(multiSample.keyZones[1]->color.get()), 0x80123456u);
    EXPECT_EQ(multiSample.keyZones[2]->bottomKey.get(), 0);
    EXPECT_EQ(multiSample.keyZones[2]->topKey.get(), 127);
    EXPECT_EQ(multiSample.keyZones[2]->originalKey.get(), 127);
    EXPECT_EQ(multiSample.keyZones[3]->channelSelect.get(), 0);
    // The zone of index 127 is still the last one, so it is the surplus at the end of the message
    // that was dropped.
    EXPECT_EQ(multiSample.keyZones[127]->bottomKey.get(), 127);

    // No identity, a short one or an all-zero one: a new random identity at every reading.
    for(const std::string& uuid : {std::string(), std::string(8, '\x11'), std::string(16, '\0')})
    {
        SCOPED_TRACE(uuid.size());
        message.set_uuid(uuid);
        multiSample.Recall(message, file, false);
        const juce::Uuid first = multiSample.uuid;
        multiSample.Recall(message, file, false);
        EXPECT_FALSE(first.isNull());
        EXPECT_NE(multiSample.uuid, first);
    }
    // A default-constructed juce::Uuid is a new random identity. Stored as its full 16 bytes it is
    // taken over unchanged, in contrast to the values tried above.
    const juce::Uuid identity;
    message.set_uuid(std::string(reinterpret_cast<const char*>(identity.getRawData()), 16));
    multiSample.Recall(message, file, false);
    EXPECT_EQ(multiSample.uuid, identity);
}

TEST_F(MultiSampleFileTest, ZoneWhoseAudioCannotBeReadStaysWithoutAudioAndIsSavedUnchanged)
{
    const juce::File broken = folder.GetFile("broken.wav");
    ASSERT_TRUE(broken.replaceWithText("not audio"));
    VelkQuarvel::MultiSample message;
    VelkQuarvel::KeyZone* zone = message.add_key_zone();
    zone->set_bottom_key(10);
    zone->set_top_key(20);
    zone->mutable_sample()->set_wave_file_path("broken.wav");
    // A start of 5 behind an end of 3 is out of order, and the loop start is above 2147483647, the
    // largest int, although the model hands out offsets as int. Without audio there is no length
    // to check them against, so all three must come back exactly as they were.
    zone->mutable_sample()->set_normal_start_offset_sample_frames(5);
    zone->mutable_sample()->set_end_offset_sample_frames(3);
    zone->mutable_sample()->set_loop_start_offset_sample_frames(4000000000u);
    zone->mutable_sample()->set_one_shot(true);
    message.add_key_zone()->mutable_sample()->set_wave_file_path("missing.wav");
    const juce::File file = folder.GetFile("m.velkmultisample");

    multiSample.Recall(message, file, true);
    ASSERT_EQ(multiSample.keyZones.size(), 2);
    for(auto* recalled : multiSample.keyZones)
        EXPECT_EQ(recalled->sample->source, nullptr);
    // The path stays on the zone although nothing could be read from it. Dropping it would lose
    // the reference at the next save.
    EXPECT_EQ(multiSample.keyZones[0]->sample->file, broken);

    VelkQuarvel::MultiSample again;
    multiSample.Store(again, folder.GetFolder());
    // The message carried no identity, so Recall made one up. Copying it into the message removes
    // the only expected difference, and the rest can then be compared byte by byte.
    message.set_uuid(again.uuid());
    EXPECT_EQ(again.SerializeAsString(), message.SerializeAsString());
}

TEST_F(MultiSampleFileTest, HugeAndNotANumberTuneAndLevelsAreHeldToTheirControls)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float tune, left, right, loopTune; // as stored: tenths of a cent, percent, percent, cents
        int expectedTune, expectedLeft, expectedRight, expectedLoopTune;
    };
    // In the first row 3e38 cents times ten exceeds the largest float, about 3.4e38, and must
    // still end at 999. NaN becomes 0. In the third row 100.05 % would be 1000.5 tenths and is
    // held to 1000, and 99.95 cents would be 999.5 and is held to 999. The last row is only
    // converted: 25.5 % gives 255.
    const Case cases[] = {
        {"3e38 and NaN", 3e38f, nan, nan, 3e38f, 999, 0, 0, 999},
        {"infinities", -infinity, infinity, -infinity, -infinity, -999, 1000, -1000, -999},
        {"just beyond", 1000.0f, 100.05f, -100.05f, 99.95f, 999, 1000, -1000, 999},
        {"within", -125.0f, 25.5f, -0.4f, -3.7f, -125, 255, -4, -37},
    };
    VelkQuarvel::MultiSample message;
    for(const Case& c : cases)
    {
        VelkQuarvel::KeyZone* zone = message.add_key_zone();
        zone->set_tune_cents(c.tune);
        zone->set_left_level_offset_signed_percent(c.left);
        zone->set_right_level_offset_signed_percent(c.right);
        zone->mutable_sample()->set_loop_tune_cents(c.loopTune);
    }
    multiSample.Recall(RoundTrip(message), folder.GetFile("m.velkmultisample"), false);
    ASSERT_EQ(multiSample.keyZones.size(), static_cast<int>(std::size(cases)));
    for(size_t index = 0; index < std::size(cases); ++index)
    {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const KeyZone& zone = *multiSample.keyZones[static_cast<int>(index)];
        EXPECT_EQ(zone.tuneTenthsOfCents.get(), c.expectedTune);
        EXPECT_EQ(zone.leftLevelSignedTenthsOfPercent.get(), c.expectedLeft);
        EXPECT_EQ(zone.rightLevelSignedTenthsOfPercent.get(), c.expectedRight);
        EXPECT_EQ(zone.sample->loopTuneTenthsOfCents.get(), c.expectedLoopTune);
    }
}

TEST_F(MultiSampleFileTest, ZonesNamingOneFileShareItsAudioAndTheAudioStaysWithinTheBudget)
{
    const juce::File shared = WriteWav("shared.wav", 20000);
    const juce::File other = WriteWav("other.wav", 20000);
    VelkQuarvel::MultiSample message;
    // Four zones name the same file but get different end offsets, 1000 to 4000. This separates
    // what is shared, the sample data, from what belongs to each zone.
    for(int zone = 0; zone < 4; ++zone)
    {
        VelkQuarvel::KeyZone* stored = message.add_key_zone();
        stored->set_bottom_key(zone * 10);
        stored->set_top_key(zone * 10 + 9);
        stored->mutable_sample()->set_wave_file_path("shared.wav");
        stored->mutable_sample()->set_end_offset_sample_frames(1000u * static_cast<unsigned>(zone + 1));
    }
    VelkQuarvel::KeyZone* last = message.add_key_zone();
    last->set_bottom_key(100);
    last->set_top_key(110);
    last->mutable_sample()->set_wave_file_path("other.wav");
    const juce::File file = folder.GetFile("m.velkmultisample");

    // One copy of 40,000 bytes for the four zones of the shared file; each keeps its own offsets.
    multiSample.Recall(message, file, true);
    ASSERT_EQ(multiSample.keyZones.size(), 5);
    // The address of the data tells shared audio from equal audio: two copies of the file would
    // have equal content at different addresses.
    const int16_t* data = multiSample.keyZones[0]->sample->source->data.get();
    ASSERT_NE(data, nullptr);
    for(int zone = 1; zone < 4; ++zone)
    {
        EXPECT_EQ(multiSample.keyZones[zone]->sample->source->data.get(), data);
        EXPECT_EQ(multiSample.keyZones[zone]->sample->file, shared);
        EXPECT_EQ(multiSample.keyZones[zone]->sample->endOffsetSampleFrames.get(), 1000 * (zone + 1));
    }
    EXPECT_NE(multiSample.keyZones[4]->sample->source->data.get(), data);
    EXPECT_TRUE(multiSample.audioOverBudget.isEmpty());

    // Reloading reads each file once as well.
    juce::File failed;
    juce::String failure;
    ASSERT_TRUE(multiSample.ReloadAllSamples(failed, failure));
    const int16_t* reloaded = multiSample.keyZones[0]->sample->source->data.get();
    // A different address shows that the file was read again and that the old copy was not simply
    // kept. The old pointer is only compared here and must not be read through.
    EXPECT_NE(reloaded, data);
    for(int zone = 1; zone < 4; ++zone)
        EXPECT_EQ(multiSample.keyZones[zone]->sample->source->data.get(), reloaded);

    // With room for one file only, the other is refused by name and its zone stays without audio.
    juce::UndoManager budgetUndo;
    MultiSample small(&budgetUndo);
    // A file takes 20000 mono frames x 2 bytes = 40,000 bytes. The budget of 50,000 holds the
    // shared file, counted once for its four zones, but not another 40,000 for the second file.
    small.audioBudgetBytes = 50000;
    small.Recall(message, file, true);
    ASSERT_EQ(small.keyZones.size(), 5);
    EXPECT_NE(small.keyZones[3]->sample->source, nullptr);
    EXPECT_EQ(small.keyZones[4]->sample->source, nullptr);
    EXPECT_EQ(small.audioOverBudget, juce::StringArray(other.getFullPathName()));
    // Reloading obeys the same budget and, unlike Recall, reports the refusal as a failure, with
    // the file and a message in its output arguments.
    EXPECT_FALSE(small.ReloadAllSamples(failed, failure));
    EXPECT_EQ(failed, other);
    EXPECT_TRUE(failure.contains("memory")) << failure;

    // Headers alone take no memory and are never refused.
    juce::UndoManager headerUndo;
    MultiSample headers(&headerUndo);
    // With a budget of 0 the first byte of sample data would already be refused. The zones still
    // get a source, because it holds the header information even without data.
    headers.audioBudgetBytes = 0;
    headers.Recall(message, file, false);
    for(auto* zone : headers.keyZones)
        EXPECT_NE(zone->sample->source, nullptr);
    EXPECT_TRUE(headers.audioOverBudget.isEmpty());
}

TEST_F(MultiSampleFileTest, EmptyMultiSampleWritesNoZonesAndReadsBackEmpty)
{
    multiSample.Clear("Ann");
    const juce::File file = folder.GetFile("empty.velkmultisample");
    ASSERT_TRUE(multiSample.WriteToFile(&context, file.getFullPathName()));
    VelkQuarvel::MultiSample message;
    ASSERT_TRUE(ReadStoredMessage(file, message));
    EXPECT_EQ(message.key_zone_size(), 0);

    // A zone is added before recalling, so the empty result shows that Recall removes zones that
    // the file does not contain.
    AddZone(multiSample, {}, 0, 127);
    multiSample.Recall(message, file, true);
    EXPECT_TRUE(multiSample.keyZones.isEmpty());
    EXPECT_EQ(multiSample.author.get(), "Ann");
}

TEST_F(MultiSampleFileTest, UnwritableTargetShowsFileErrorAndChangesNothing)
{
    const juce::File blocker = folder.GetFile("plain-file");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    // The target lies below a plain file, so the folder it needs can't be created. This makes
    // writing fail without relying on file permissions.
    const juce::String path = blocker.getChildFile("m.velkmultisample").getFullPathName();
    multiSample.modified = true;

    EXPECT_FALSE(multiSample.WriteToFile(&context, path));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_EQ(dialogs.shown[0].message, "Failed to create file at\n'" + path + "'");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    // The file and the modified flag are updated only when writing succeeds. A failed save must
    // leave the multisample marked as unsaved and not tied to a path where nothing was written.
    EXPECT_EQ(multiSample.file, juce::File());
    EXPECT_TRUE(multiSample.modified);
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
}

TEST_F(MultiSampleFileTest, WriteThatFailsMidwayLeavesTheOldFileIntact)
{
    const juce::File file = folder.GetFile("m.velkmultisample");
    multiSample.Clear("Ann");
    multiSample.name = "first";
    ASSERT_TRUE(multiSample.WriteToFile(&context, file.getFullPathName()));
    // The bytes of the first version are kept for comparison, and their size also sets the limit
    // below, which makes the second write stop partway.
    juce::MemoryBlock before;
    ASSERT_TRUE(file.loadFileAsData(before));

    // A second version too big for the file size limit: its writes fail part of the way through.
    multiSample.name = juce::String::repeatedString("long name ", 100);
    for(int index = 0; index < 20; ++index)
        AddZone(multiSample, {}, index, index);
    multiSample.modified = true;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // When a write passes the file size limit, the process is sent SIGXFSZ, which ends it by
    // default. With the signal ignored, the write returns an error instead, and that is the
    // failure the writer has to handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights. It allows
    // 64 bytes more than the first version, while the new name alone has 1000 characters.
    limited.rlim_cur = static_cast<rlim_t>(before.getSize() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = multiSample.WriteToFile(&context, file.getFullPathName());
    // The limit applies to the whole process. It is lifted before any check runs, so that later
    // output and files of the test program are not cut off as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_TRUE(multiSample.modified);
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    EXPECT_EQ(after, before);
    // One entry in the folder means that the unfinished replacement has been removed too, and not
    // only that the old file has survived.
    EXPECT_EQ(folder.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
/** Scripted dialogs whose choosers answer from a list too; records every chooser's title. */
class ScriptedChoosers : public Testing::ScriptedDialogs
{
public:
    // Each call records its title, mode and start folder before it looks for an answer, so even a
    // chooser without a scripted choice can be checked. It then uses up one entry of choices. An
    // exhausted list and an empty file both return no selection, as a closed chooser would.
    juce::Array<juce::File> ChooseFiles(UserDialogs::FileChooserMode mode, const juce::String& title,
                                        const juce::File& start, const juce::String& patterns) override
    {
        chooserTitles.add(title);
        chooserModes.push_back(mode);
        EXPECT_EQ(patterns, "*.wav;*.wave;*.aif;*.aiff");
        startFolders.add(start.getFullPathName());
        if(choices.empty())
            return {};
        const juce::File choice = choices.front();
        choices.pop_front();
        return choice == juce::File() ? juce::Array<juce::File>() : juce::Array<juce::File>{choice};
    }

    std::deque<juce::File> choices; // an empty file closes the chooser without a choice
    juce::StringArray chooserTitles;
    std::vector<UserDialogs::FileChooserMode> chooserModes;
    juce::StringArray startFolders;
};

// The values are positions in the button list of the "Missing File" question: Search Folder,
// Locate File, Skip, Cancel. They are queued as dialog answers, so their order has to match the
// order of those buttons.
enum Button
{
    searchFolder,
    locateFile,
    skip,
    cancel
};

// Fixture for reading multisamples with missing audio. Tests save a set, move or delete its audio,
// script the dialogs and call Read. The members searchFolders, pathsChanged and cancelled are
// shared by successive reads, so a test that reads more than once resets the ones it checks.
class MultiSampleFileReaderTest : public ::testing::Test
{
protected:
    juce::File Audio(const juce::String& relativePath, int frames = 100)
    {
        Testing::AudioFileSpec spec;
        spec.frames = frames;
        spec.value = [](int, int frame) { return (frame % 5) * 0.1f; };
        const juce::File file = folder.GetFile(relativePath);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    // Saves a multisample with one zone per audio file, keys 10 apart, at folder/relativePath.
    juce::File SaveMultiSample(const juce::String& relativePath, const juce::Array<juce::File>& audioFiles,
                               bool overlapping = false)
    {
        // The set is built in a multisample of its own, so saving it leaves the fixture's
        // multisample untouched for the read that follows.
        juce::UndoManager undo;
        MultiSample source(&undo);
        source.Clear("Author");
        source.name = "Saved";
        int key = 0;
        for(const juce::File& audio : audioFiles)
        {
            KeyZone::Ptr zone = source.CreateKeyZone();
            // Importing comes first and the keys are assigned after it, so the ranges below hold
            // whatever the import has chosen. They are 0-9, 10-19 and so on. With overlapping set
            // they become 0-10 and 10-20, which share key 10.
            EXPECT_TRUE(zone->ImportFromAudioFile(audio, false));
            zone->bottomKey = key;
            zone->topKey = key + (overlapping ? 10 : 9);
            source.AddKeyZone(zone);
            key += 10;
        }
        const juce::File file = folder.GetFile(relativePath);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(source.WriteToFile(&context, file.getFullPathName()));
        return file;
    }

    // A container of this product carrying the given payload bytes as version version.
    juce::File SaveContainer(const juce::String& relativePath, const std::string& payload, int version)
    {
        const juce::File file = folder.GetFile(relativePath);
        // The payload is written as raw bytes behind a valid header. This allows contents that do
        // not parse or a version the reader refuses, neither of which WriteToFile would produce.
        // The file appears under its name with Commit.
        ReplacingFileWriter writer(file.getFullPathName().toStdString());
        EXPECT_TRUE(LibrarianFileUtility::CreateSinglePayloadStream(&context, writer, "SingleItem", "MultiSample", 1,
                                                                    {}, version));
        writer.GetOutput().WriteSizedMessage(payload);
        EXPECT_TRUE(writer.Commit());
        return file;
    }

    bool Read(juce::File file, bool readData = true)
    {
        return MultiSampleFileReader::ReadMultisample(&context, &multiSample, file, searchFolders, readData,
                                                      &pathsChanged, &cancelled);
    }

    juce::StringArray ZoneFiles() const
    {
        juce::StringArray files;
        for(auto* zone : multiSample.keyZones)
            files.add(zone->sample->file.getFullPathName());
        return files;
    }

    // A multisample already in memory, which a failed read must leave alone.
    void FillWithSomethingElse()
    {
        // The author "Keep" and the single zone serve as a mark. ExpectUnchanged looks for exactly
        // these two, so it is of use only after this method.
        multiSample.Clear("Keep");
        KeyZone::Ptr zone = multiSample.CreateKeyZone();
        multiSample.AddKeyZone(zone);
    }

    void ExpectUnchanged()
    {
        EXPECT_EQ(multiSample.author.get(), "Keep");
        EXPECT_EQ(multiSample.keyZones.size(), 1);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ScriptedChoosers dialogs;
    Testing::TemporaryFolder folder;
    QuarvelApplicationContext context;
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
    juce::StringArray searchFolders;
    bool pathsChanged = false;
    bool cancelled = false;
};
} // namespace

TEST_F(MultiSampleFileReaderTest, AudioFilesBesideTheMultiSampleAreFoundWithoutAsking)
{
    // Saved with its audio in sub-folders, then everything moved into one folder.
    const juce::File saved =
        SaveMultiSample("old/set.velkmultisample", {Audio("old/a/low.wav"), Audio("other/high.wav")});
    juce::File moved = folder.GetFile("new/set.velkmultisample");
    ASSERT_TRUE(folder.GetFile("new").createDirectory());
    ASSERT_TRUE(saved.moveFileTo(moved));
    // The stored paths are "a/low.wav" and "../other/high.wav", and neither leads to a file from
    // the new folder. Only the bare file names can match, beside the moved multisample.
    ASSERT_TRUE(folder.GetFile("old/a/low.wav").moveFileTo(folder.GetFile("new/low.wav")));
    ASSERT_TRUE(folder.GetFile("other/high.wav").moveFileTo(folder.GetFile("new/high.wav")));

    ASSERT_TRUE(Read(moved));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(pathsChanged);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(ZoneFiles(), (juce::StringArray{folder.GetFile("new/low.wav").getFullPathName(),
                                              folder.GetFile("new/high.wav").getFullPathName()}));
    EXPECT_EQ(multiSample.name.get(), "Saved");
    EXPECT_NE(multiSample.keyZones[0]->sample->source->data, nullptr);
    EXPECT_FALSE(multiSample.modified);

    // Files where the multisample says need no search and change no path.
    pathsChanged = false;
    const juce::File inPlace = SaveMultiSample("here/set.velkmultisample", {Audio("here/x.wav")});
    juce::File file = inPlace;
    // Reading without data still opens the headers, so the source exists and only its data is
    // null.
    ASSERT_TRUE(Read(file, false));
    EXPECT_FALSE(pathsChanged);
    EXPECT_EQ(multiSample.keyZones[0]->sample->source->data, nullptr);
}

TEST_F(MultiSampleFileReaderTest, AFolderChosenOnceFindsTheOtherMissingFilesBelowIt)
{
    const juce::File file = SaveMultiSample("set/set.velkmultisample",
                                            {Audio("set/one.wav"), Audio("set/two.wav"), Audio("set/three.wav")});
    // Two of the three files are moved below "library", one of them two folders further down, and
    // the third stays where it was. One answer must settle both missing files.
    ASSERT_TRUE(folder.GetFile("library/deep/er").createDirectory());
    ASSERT_TRUE(folder.GetFile("set/one.wav").moveFileTo(folder.GetFile("library/one.wav")));
    ASSERT_TRUE(folder.GetFile("set/two.wav").moveFileTo(folder.GetFile("library/deep/er/two.wav")));
    Audio("empty/nothing.wav");

    // The first folder chosen holds no match: the question comes again.
    dialogs.answers = {searchFolder, searchFolder};
    dialogs.choices = {folder.GetFile("empty"), folder.GetFile("library")};
    ASSERT_TRUE(Read(file));

    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].title, "Missing File");
    EXPECT_EQ(dialogs.shown[0].message, "Please locate missing file\n'one.wav'");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Question);
    EXPECT_EQ(dialogs.shown[0].buttons, (juce::StringArray{"Search Folder", "Locate File", "Skip", "Cancel"}));
    EXPECT_EQ(dialogs.chooserTitles[0], "Select folder to recursively search");
    EXPECT_EQ(dialogs.chooserModes[0], UserDialogs::FileChooserMode::ChooseFolder);
    EXPECT_EQ(dialogs.startFolders[0], folder.GetFile("set").getFullPathName());
    // Only the folder that led to a file is remembered. "empty" was chosen too but is not in the
    // list.
    EXPECT_EQ(searchFolders, juce::StringArray{folder.GetFile("library").getFullPathName()});
    EXPECT_TRUE(pathsChanged);
    EXPECT_EQ(ZoneFiles(), (juce::StringArray{folder.GetFile("library/one.wav").getFullPathName(),
                                              folder.GetFile("library/deep/er/two.wav").getFullPathName(),
                                              folder.GetFile("set/three.wav").getFullPathName()}));
}

TEST_F(MultiSampleFileReaderTest, LocateFileAcceptsAFileOfAnotherName)
{
    const juce::File file = SaveMultiSample("set/set.velkmultisample", {Audio("set/kick.wav")});
    ASSERT_TRUE(folder.GetFile("renamed").createDirectory());
    ASSERT_TRUE(folder.GetFile("set/kick.wav").moveFileTo(folder.GetFile("renamed/Kick 2.wav")));
    dialogs.answers = {locateFile};
    dialogs.choices = {folder.GetFile("renamed/Kick 2.wav")};
    // The folder is searched before the question, but its file is called "Kick 2.wav" and not
    // "kick.wav", so the search fails and the user is still asked.
    searchFolders = {folder.GetFile("renamed").getFullPathName()}; // listed already: not added twice
    ASSERT_TRUE(Read(file));
    EXPECT_EQ(dialogs.chooserTitles, juce::StringArray{"Locate Missing File (maybe with a different name): kick.wav"});
    EXPECT_EQ(dialogs.chooserModes[0], UserDialogs::FileChooserMode::OpenFile);
    EXPECT_EQ(ZoneFiles(), juce::StringArray{folder.GetFile("renamed/Kick 2.wav").getFullPathName()});
    EXPECT_EQ(searchFolders, juce::StringArray{folder.GetFile("renamed").getFullPathName()});
}

TEST_F(MultiSampleFileReaderTest, SkipCancelAndClosedChoosersLeaveTheMultiSampleAsItWas)
{
    struct Case
    {
        const char* name;
        std::deque<int> answers;
        std::deque<juce::File> choices;
        bool cancelled;
    };
    // Closing a chooser counts like Skip: the read fails, but cancelled stays false, so a caller
    // can tell it from a decision to stop. One dialog is shown in each case, so a closed folder
    // chooser does not bring the question back, unlike a chosen folder without a match.
    const Case cases[] = {
        {"skip", {skip}, {}, false},
        {"cancel", {cancel}, {}, true},
        {"folder chooser closed", {searchFolder}, {juce::File()}, false},
        {"file chooser closed", {locateFile}, {juce::File()}, false},
    };
    const juce::File file = SaveMultiSample("set/set.velkmultisample", {Audio("set/here.wav"), Audio("set/gone.wav")});
    ASSERT_TRUE(folder.GetFile("set/gone.wav").deleteFile());
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FillWithSomethingElse();
        dialogs.shown.clear();
        dialogs.answers = c.answers;
        dialogs.choices = c.choices;
        cancelled = false;
        pathsChanged = false;
        // The first zone's file is present and only the second is missing. The read must not touch
        // the multisample before all files are settled, or the first zone would already have
        // replaced the old content.
        EXPECT_FALSE(Read(file));
        EXPECT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_FALSE(pathsChanged);
        EXPECT_TRUE(searchFolders.isEmpty());
        ExpectUnchanged();
    }
}

TEST_F(MultiSampleFileReaderTest, NamesAreMatchedExactlyAndNeverAsPatterns)
{
    // Stored names that would match other files if compared without case or as wildcards.
    const juce::File file = SaveMultiSample("set/set.velkmultisample",
                                            {Audio("set/Snare.wav"), Audio("set/k[ai]ck.wav"), Audio("set/h*.wav")});
    for(const char* name : {"Snare.wav", "k[ai]ck.wav", "h*.wav"})
        ASSERT_TRUE(folder.GetFile("set").getChildFile(name).deleteFile());
    // These names are traps. A comparison without case would take snare.wav for Snare.wav, and as
    // wildcards "k[ai]ck.wav" would match kick.wav and "h*.wav" would match hat.wav.
    Audio("library/snare.wav");
    Audio("library/SNARE.WAV");
    Audio("library/kick.wav");
    Audio("library/hat.wav");
    searchFolders = {folder.GetFile("library").getFullPathName()};

    // No answer is scripted, so the question for the first missing file ends the read. That it is
    // asked for Snare.wav shows that neither lower-case nor upper-case file was accepted.
    EXPECT_FALSE(Read(file));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "Please locate missing file\n'Snare.wav'");

    // With the real names present below the search folder, all three are found.
    Audio("library/x/Snare.wav");
    Audio("library/k[ai]ck.wav");
    Audio("library/y/z/h*.wav");
    dialogs.shown.clear();
    cancelled = false;
    ASSERT_TRUE(Read(file));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(ZoneFiles(), (juce::StringArray{folder.GetFile("library/x/Snare.wav").getFullPathName(),
                                              folder.GetFile("library/k[ai]ck.wav").getFullPathName(),
                                              folder.GetFile("library/y/z/h*.wav").getFullPathName()}));
}

namespace
{
// A length-delimited field written by hand, so that its bytes may be anything (the library would not write text
// that is not UTF-8).
std::string Field(int number, const std::string& bytes)
{
    std::string field;
    // Both numbers are written as varints, seven bits per byte with the lowest first. The tag is
    // the field number shifted by three, plus wire type 2 for length-delimited data: field 1 gives
    // 8 | 2 = 10.
    for(uint64_t value : {uint64_t(number) << 3 | 2, uint64_t(bytes.size())})
    {
        while(value >= 0x80)
        {
            // The high bit marks that more bytes follow, and the cast to char keeps only the
            // lowest eight bits. A length of 4001 becomes 0xA1 and then 4001 >> 7 = 31, which is
            // 0x1F.
            field.push_back(static_cast<char>(value | 0x80));
            value >>= 7;
        }
        field.push_back(static_cast<char>(value));
    }
    return field + bytes;
}
} // namespace

TEST_F(MultiSampleFileReaderTest, DamagedOrForeignFilesAreRefusedAndChangeNothing)
{
    VelkQuarvel::MultiSample message;
    message.set_name("Other");
    struct Case
    {
        const char* name;
        juce::File file;
    };
    // The files are made while the table is built. The nested Field calls create the message from
    // the inside out: the path, inside a sample, inside a key zone. Each of the three text cases
    // damages a different string, because one unchecked field would be enough to let such text
    // through.
    const Case cases[] = {
        {"payload version 1", SaveContainer("v1.velkmultisample", message.SerializeAsString(), 1)},
        {"payload that does not parse",
         SaveContainer("garbage.velkmultisample", std::string("\xff\xff\xff\xff\x0f", 5), 0)},
        {"not a container",
         [this]
         {
             const juce::File text = folder.GetFile("text.velkmultisample");
             EXPECT_TRUE(text.replaceWithText("Velk but not really"));
             return text;
         }()},
        {"missing file", folder.GetFile("absent.velkmultisample")},
        // Text the framework can't take: a lone lead byte, and a sequence cut at the end.
        {"sample path that is not UTF-8",
         SaveContainer("path.velkmultisample", Field(5, Field(1, Field(1, "\xF0" + std::string(4000, 'A')))), 0)},
        {"name that is not UTF-8", SaveContainer("name.velkmultisample", Field(1, "Piano \xC3"), 0)},
        {"notes that are not UTF-8", SaveContainer("notes.velkmultisample", Field(4, "Caf\xE9"), 0)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FillWithSomethingElse();
        EXPECT_FALSE(Read(c.file));
        ExpectUnchanged();
        // Damaged files are refused without a dialog from the reader, and the multisample keeps
        // its mark. The call's result is all that a caller has to report the failure.
        EXPECT_TRUE(dialogs.shown.empty());
    }

    // The same message as version 0 reads.
    juce::File good = SaveContainer("v0.velkmultisample", message.SerializeAsString(), 0);
    EXPECT_TRUE(Read(good));
    EXPECT_EQ(multiSample.name.get(), "Other");
}

TEST_F(MultiSampleFileReaderTest, OverlappingZonesAreLoadedButReportedAsAFailure)
{
    juce::File file = SaveMultiSample("set/set.velkmultisample", {Audio("set/a.wav"), Audio("set/b.wav")}, true);
    FillWithSomethingElse();
    EXPECT_FALSE(Read(file));
    // This failure differs from the others: the multisample has been replaced although the read
    // returned false. Callers can't take false to mean that the old content is still there. The
    // shared key 10 stays in both zones, so loading does not push neighbours apart.
    ASSERT_EQ(multiSample.keyZones.size(), 2);
    EXPECT_EQ(multiSample.keyZones[0]->topKey.get(), 10);
    EXPECT_EQ(multiSample.keyZones[1]->bottomKey.get(), 10);
    EXPECT_FALSE(multiSample.IsValidZoneLayout());
}
} // namespace Orvane::Common

namespace Orvane::Common
{
namespace
{
using KeyRanges = std::vector<std::pair<int, int>>; // inclusive bottom and top keys

// Fixture for planning an import. Plan fills the shared plan and the list of invalid names but
// leaves the multisample alone. The tests therefore compare the planned ranges with the zones that
// are still in place. Most audio files have 100 mono frames, as only their keys and sizes matter.
class KeyZonePlannerTest : public ::testing::Test
{
protected:
    // A mono WAV of frames frames; unityNote -1 writes no sampler metadata. The name must not end in a note name
    // unless the test means it to.
    juce::File Audio(const juce::String& name, int unityNote = -1, int frames = 100)
    {
        Testing::AudioFileSpec spec;
        spec.frames = frames;
        if(unityNote >= 0)
            spec.metadata.set("MidiUnityNote", juce::String(unityNote));
        const juce::File file = folder.GetFile(name);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    juce::Array<juce::File> KeylessFiles(int count)
    {
        juce::Array<juce::File> files;
        // The "_x" keeps the number from ending the name, so that it can't be taken for part of a
        // note name. The planner then finds no key for these files.
        for(int index = 0; index < count; ++index)
            files.add(Audio("take" + juce::String(index) + "_x.wav"));
        return files;
    }

    // Existing zones without audio, added as a loaded multisample has them.
    void AddZones(const KeyRanges& ranges)
    {
        // Zones are added to those already present, since nothing is cleared here; one test relies
        // on this to fill up the last two keys. Clearing the history afterwards leaves nothing to
        // undo from the setup.
        for(const auto& [bottom, top] : ranges)
        {
            KeyZone::Ptr zone = multiSample.CreateKeyZone();
            zone->bottomKey = bottom;
            zone->topKey = top;
            multiSample.AddKeyZone(zone);
        }
        undoManager.clearUndoHistory();
    }

    static KeyRanges RangesOf(const KeyZonePlan& plan, bool newZonesOnly)
    {
        KeyRanges ranges;
        // Only new zones carry a zone pointer in the plan; entries for existing zones have none.
        // The key ranges are half-open, so the inclusive top key is the end minus 1.
        for(const KeyZoneRange& range : plan.ranges)
            if(!newZonesOnly || range.zone != nullptr)
                ranges.emplace_back(range.keys.getStart(), range.keys.getEnd() - 1);
        return ranges;
    }

    // The value -1 for dropKey means that the files were not dropped on a particular key. The
    // results go to the members plan and invalid, which are passed again in each call.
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
    // Sorted by key the files are 48, 60 and 72. The boundaries lie midway: (48 + 60) / 2 = 54
    // ends the first range, and (60 + 72) / 2 = 66 ends the second. In file order this gives
    // 67-127 for the first file, 0-54 for the second and 55-66 for the third.
    const juce::Array<juce::File> files{Audio("high.wav", 72), Audio("low.wav", 48), Audio("mid.wav", 60)};
    // The planner writes its mapping to standard output, so the text is captured both to check it
    // and to keep it out of the test's own output.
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
        // Colours follow the index in the plan and thus the order of the files, not the order of
        // the keys.
        EXPECT_EQ(static_cast<juce::uint32>(range.zone->color.get()), KeyZone::ZoneColors[static_cast<size_t>(index)]);
    }
    // Each line shows the upper zone's top key from its placement (file j at j x 42), before mapping reaches it.
    EXPECT_EQ(trace,
              "Automap - set zone 0 (orig key 48) top to 54 (with bottom 0), and zone 1 (orig key 60) bottom to "
              "55 (top 125)\n"
              "Automap - set zone 1 (orig key 60) top to 66 (with bottom 55), and zone 2 (orig key 72) bottom to "
              "67 (top 41)\n");
    // Three files of 100 mono frames with 2 bytes each make 600 bytes.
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
    // With three keys of 60, the third file is inserted after the first and before the second. The
    // first ends at (60 + 60) / 2 = 60, the third gets 61 alone, and the second takes 62-127. Two
    // keys of 127 put the boundary at 127, and no key is left above it. The keys 21, 63 and 105
    // give boundaries at 42 and 84. A single file without a key gets 60.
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
        // The letters of the case name make the files of each case distinct, since all cases write
        // into the same folder. The "_x" ending again keeps the number from being read as part of
        // a note.
        for(size_t index = 0; index < c.unityNotes.size(); ++index)
            files.add(Audio(juce::String(c.name).retainCharacters("abcdefghijklmnopqrstuvwxyz") +
                                juce::String(static_cast<int>(index)) + "_x.wav",
                            c.unityNotes[index]));
        testing::internal::CaptureStdout();
        EXPECT_EQ(Plan(files), c.planned);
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
    // Free keys are divided by the number of files, with at most 12 each: 28 keys for two files
    // give 14, cut to 12, and 10 keys give 5 each. A drop at 40 on 36-47 leaves 36-39 to the old
    // zone and divides 40-47 into 4 and 4. With 3-9, seven keys give 3, and the last file takes
    // the remaining 4. In the last case the search starts at 20 - 6 = 14, where only 6 keys are
    // free, and moves down to 12, where 8 are.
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
        // The multisample is shared by all cases and AddZones only adds, so the zones of the
        // previous case have to go first.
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
            // In the case that splits a zone, the plan already shows the old zone as 36-39, while
            // the zone itself must still be 36-47. The shortened range exists only in the plan.
            EXPECT_EQ(multiSample.keyZones[index]->bottomKey.get(), c.existing[static_cast<size_t>(index)].first);
            EXPECT_EQ(multiSample.keyZones[index]->topKey.get(), c.existing[static_cast<size_t>(index)].second);
        }
    }
}

TEST_F(KeyZonePlannerTest, ZoneWithoutAKeyInAFilledMultiSampleTakesTheMiddleOfItsKeys)
{
    AddZones({{0, 0}});
    ASSERT_TRUE(Plan({Audio("take_x.wav"), Audio("Horn_D4.wav")}));
    ASSERT_EQ(plan.ranges.size(), 3);
    EXPECT_EQ(RangesOf(plan, true), (KeyRanges{{1, 12}, {13, 24}}));
    // The first new zone has keys 1 to 12, so its original key is 1 + 12 / 2 = 7. It still counts
    // as not found, because it was derived from the range and not read from the file. The second
    // file takes 62 from the D4 at the end of its name and ignores its range of 13-24.
    EXPECT_EQ(plan.ranges.getReference(1).zone->originalKey.get(), 1 + 12 / 2);
    EXPECT_FALSE(plan.ranges.getReference(1).zone->originalKeyFound);
    EXPECT_EQ(plan.ranges.getReference(2).zone->originalKey.get(), 62);
}

TEST_F(KeyZonePlannerTest, NoMoreThan128ZonesArePlanned)
{
    KeyRanges oneKeyZones;
    for(int key = 0; key < 126; ++key)
        oneKeyZones.emplace_back(key, key);
    AddZones(oneKeyZones);
    // With 126 zones in place there is room for two more, so five files yield only two ranges and
    // the call still succeeds. The drop on key 20 meets a zone of one key, and the nearest free
    // keys above it are 126 and 127.
    ASSERT_TRUE(Plan(KeylessFiles(5), 20));
    EXPECT_EQ(RangesOf(plan, true), (KeyRanges{{126, 126}, {127, 127}}));
    EXPECT_EQ(plan.ranges.size(), 128);

    // The plan was not applied, so the two keys are still free and are filled here by hand. Now
    // there are 128 zones, and one more file can't be planned.
    AddZones({{126, 126}, {127, 127}});
    EXPECT_FALSE(Plan(KeylessFiles(1)));
    EXPECT_FALSE(Plan({}));
    // Both failures above come from a lack of room or of files. The list names only files that
    // could not be read, so it has to stay empty.
    EXPECT_TRUE(invalid.isEmpty());
}

TEST_F(KeyZonePlannerTest, OneUnreadableFileFailsThePlanAndIsNamed)
{
    const juce::File broken = folder.GetFile("broken.wav");
    ASSERT_TRUE(broken.replaceWithText("RIFF"));
    const juce::File missing = folder.GetFile("missing.aif");
    // One readable file is not enough: the plan fails as a whole. Checking goes on after the first
    // bad file, so both are listed, by name without their folder and in the order given.
    EXPECT_FALSE(Plan({Audio("good_x.wav"), broken, missing}));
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
    // The total counts from the start offset, so the existing zone contributes 1000 - 100 = 900
    // frames. With 2 channels and 2 bytes this is 3600, and the new mono file adds 500 x 2 = 1000.
    existing->sample->normalStartOffsetSampleFrames = 100;
    existing->bottomKey = 0;
    existing->topKey = 10;
    multiSample.AddKeyZone(existing);

    ASSERT_TRUE(Plan({Audio("mono_x.wav", -1, 500)}));
    EXPECT_EQ(plan.totalBytes, 900u * 2u * 2u + 500u * 2u);
}

TEST(KeyZoneAutoMap, SortedZonesGetAdjoiningRangesOrFailWhenKeysRunOut)
{
    juce::UndoManager undoManager;
    MultiSample multiSample(&undoManager);
    // Makes zones that belong to no multisample, in the sorted order that the mapping expects from
    // its caller. The range 90-100 serves as a mark: a zone that still has it afterwards was not
    // reached by the mapping.
    const auto zonesWithKeys = [&](std::vector<int> keys)
    {
        juce::ReferenceCountedArray<KeyZone> zones;
        for(int key : keys)
        {
            KeyZone::Ptr zone = multiSample.CreateKeyZone();
            zone->originalKey = key;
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

    // The boundary between 0 and 1 is 1 / 2 = 0 in whole numbers, so the first zone keeps one key.
    // The next is (1 + 126) / 2 = 63, and the last zone runs on to 127.
    auto spread = zonesWithKeys({0, 1, 126});
    EXPECT_TRUE(KeyZonePlanner::AutoMapSortedZones(spread));
    EXPECT_EQ(rangesOf(spread), (KeyRanges{{0, 0}, {1, 63}, {64, 127}}));

    // The boundary at 127 leaves the last zone nothing: the ranges set so far stay.
    auto full = zonesWithKeys({10, 127, 127});
    EXPECT_FALSE(KeyZonePlanner::AutoMapSortedZones(full));
    EXPECT_EQ(rangesOf(full), (KeyRanges{{0, 68}, {69, 127}, {90, 100}}));

    juce::ReferenceCountedArray<KeyZone> none;
    EXPECT_FALSE(KeyZonePlanner::AutoMapSortedZones(none));
    // Ends the capture begun above and drops the text, since only the ranges are of interest here.
    testing::internal::GetCapturedStdout();
}
} // namespace Orvane::Common
