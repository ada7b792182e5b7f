/*
 * Checks how a MultiSample and its key zones survive the trip to disk and back, and how stored
 * values are limited on the way in. Model values go through Store or WriteToFile into a protobuf
 * message, and Recall turns a message back into zones, either from a file read by hand or from a
 * message built in memory to hold values the editor could not produce. The fixture supplies a
 * temporary folder, scripted dialogs and an undo manager shared by the helpers. Later tests cover
 * audio sharing under a byte budget and writes that fail, where the old file and the model's state
 * must stay as they were.
 */
#include "AudioFixtures.h"
#include "LibrarianFileUtility.h"
#include "MultiSample.h"
#include "QuarvelApplicationContext.h"
#include "SampleData.pb.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileHeader.h"
#include "TemporaryFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <limits>

namespace Orvane::Common
{
namespace
{
// Every setting of a zone and its sample, for field-by-field comparison.
struct ZoneSettings
{
    // Of fills these members by position, so the declaration order here and the order of the
    // values there must change together. Two swapped ints would still compile, and the comparison
    // would not notice because both sides would be swapped alike.
    int tune, originalKey, bottomKey, topKey, channelSelect, leftLevel, rightLevel, color;
    bool fixedPitch;
    juce::String file;
    int loopTune, normalStart, endOffset, loopStart;
    bool oneShot, boost, audioLoaded;

    // Takes a plain snapshot of the current property values, so two zones from different models
    // can be compared without sharing any state. The zone must have a sample, since it is
    // dereferenced unchecked; the sample's source may be null, which is recorded as audioLoaded
    // being false.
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

    // Memberwise comparison: one differing setting makes two zones unequal. The file takes part as
    // its full path, so equal audio at two places does not count as equal.
    bool operator==(const ZoneSettings&) const = default;
};

class MultiSampleFileTest : public ::testing::Test
{
protected:
    // The aiff flag alone picks the format; the extension comes from the caller's path, so the two
    // have to be chosen to match. A failed write is recorded as a test failure but the file is
    // returned all the same.
    juce::File WriteWav(const juce::String& relativePath, int frames = 20000, bool aiff = false)
    {
        Testing::AudioFileSpec spec;
        spec.format = aiff ? Testing::AudioFileSpec::Format::Aiff : Testing::AudioFileSpec::Format::Wav;
        spec.frames = frames;
        const juce::File file = folder.GetFile(relativePath);
        EXPECT_TRUE(Testing::WriteAudioFile(file, spec));
        return file;
    }

    // A default File skips the audio and gives a zone with settings only, which is enough for
    // tests of keys, tune and levels. The range is set before the zone joins the target, so the
    // zone enters the list with its final keys.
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
        // The reads follow the container's order: header, one sized message that is skipped, then
        // the content. The conditions short-circuit, so a failure at one stage stops the later
        // ones from reading at a wrong position.
        CodedStreamInput input;
        FileHeader header;
        if(!input.Open(file.getFullPathName().toStdString(), 0) || !header.Read(input) ||
           !input.SkipSizedMessage(nullptr) || !input.ReadSizedMessage(&message, nullptr))
            return false;
        // Filled only after the content has been read as well, so on a false return the caller's
        // fileInfo is untouched.
        if(fileInfo != nullptr)
            *fileInfo = header.GetFileInfo();
        return true;
    }

    // Sends the message through its wire encoding, so that what Recall gets are values that
    // survived serialisation, including infinities and NaN, and not just the object the test
    // filled in.
    static VelkQuarvel::MultiSample RoundTrip(const VelkQuarvel::MultiSample& message)
    {
        VelkQuarvel::MultiSample parsed;
        EXPECT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
        return parsed;
    }

    // Members are built in this order and destroyed in reverse. The JUCE initialiser therefore
    // outlives everything below it, and undoManager must stay above multiSample, which is given
    // its address.
    juce::ScopedJuceInitialiser_GUI gui;
    Testing::ScriptedDialogs dialogs;
    Testing::TemporaryFolder folder;
    QuarvelApplicationContext context;
    juce::UndoManager undoManager;
    MultiSample multiSample{&undoManager};
};
} // namespace

// Gives the first zone a distinct value for nearly every setting, saves, inspects the stored
// message, then recalls it into a second model and compares zone by zone.
TEST_F(MultiSampleFileTest, SavedAndReopenedMultiSampleIsEqualFieldForField)
{
    // The file sits in "set" so that the three audio files cover the three relative cases: same
    // folder, a folder below it, and a sibling reached through "..".
    const juce::File msFile = folder.GetFile("set/Grand.velkmultisample");
    multiSample.Clear("Ann");
    multiSample.name = juce::String::fromUTF8("Fl\xc3\xbcgel");
    multiSample.category = "Keys";
    multiSample.userNotes = "line one\nline two";
    multiSample.numStartOffsetsToEnable = 3;

    KeyZone::Ptr low = AddZone(multiSample, WriteWav("set/low.wav"), 0, 47);
    // The model holds whole tenths: 125 is 12.5 cents, -37 below is -3.7 cents, 1000 is 100.0 %
    // and -255 is -25.5 %.
    low->tuneTenthsOfCents = 125;
    low->sample->loopTuneTenthsOfCents = -37;
    low->leftLevelSignedTenthsOfPercent = 1000;
    low->rightLevelSignedTenthsOfPercent = -255;
    low->channelSelect = 2;
    low->fixedPitch = true;
    low->SetColor(12);
    low->sample->boost12dB = true;
    // The offsets are kept in a sensible order within the 20000 frames written: start 100, loop
    // start 4000, end 15000. With audio loaded they must come back as they are.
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
    // A successful write also makes the target the multisample's own file; the test for an
    // unwritable target checks the opposite.
    EXPECT_EQ(multiSample.file, msFile);
    EXPECT_TRUE(dialogs.shown.empty());

    juce::String version, created, notes;
    ASSERT_TRUE(LibrarianFileUtility::ValidateFile(&context, msFile.getFullPathName(), {"SingleItem", "MultiSample"}, 1,
                                                   1, version, created, notes));
    VelkQuarvel::MultiSample message;
    VelkProtocolMessage::FileInfo fileInfo;
    ASSERT_TRUE(ReadStoredMessage(msFile, message, &fileInfo));
    // Two payloads match the two sized messages after the header: the first is the one
    // ReadStoredMessage skips, the second is the content it parses.
    ASSERT_EQ(fileInfo.payload_info_size(), 2);
    EXPECT_EQ(fileInfo.payload_info(0).type(), "ExtendedFileInfo");
    EXPECT_EQ(fileInfo.payload_info(1).type(), "MultiSample");
    EXPECT_EQ(fileInfo.payload_info(1).version(), 0);
    EXPECT_EQ(fileInfo.payload_info(1).num_items(), 1);
    ASSERT_EQ(message.key_zone_size(), 3);
    EXPECT_EQ(message.key_zone(0).sample().wave_file_path(), "low.wav");
    EXPECT_EQ(message.key_zone(1).sample().wave_file_path(), "sub/mid.aif");
    EXPECT_EQ(message.key_zone(2).sample().wave_file_path(), "../other/high.wav");
    // The two tunes are stored in different units despite their similar names. tune_cents carries
    // the model's tenths unscaled, so 125 stays 125.0, while loop_tune_cents is divided by ten, so
    // -37 becomes -3.7. Changing either scale would alter the pitch of existing files.
    EXPECT_EQ(message.key_zone(0).tune_cents(), 125.0f);
    EXPECT_EQ(message.key_zone(0).sample().loop_tune_cents(), -3.7f);
    EXPECT_EQ(message.key_zone(0).left_level_offset_signed_percent(), 100.0f);
    EXPECT_EQ(message.key_zone(0).right_level_offset_signed_percent(), -25.5f);
    // The file holds a full ARGB value and not the 12 that was passed to SetColor.
    EXPECT_EQ(message.key_zone(0).color_argb(), 0xFFB32D2Du);
    EXPECT_EQ(message.key_zone(0).channel_select(), VelkQuarvel::KeyZone::CHANNEL_SELECT_RIGHT);
    EXPECT_EQ(message.key_zone(0).sample().additional_start_offset_sample_frames_size(), 0);
    // The identity is stored as its 16 raw bytes, not as hexadecimal text.
    EXPECT_EQ(message.uuid(), std::string(reinterpret_cast<const char*>(multiSample.uuid.getRawData()), 16));

    juce::UndoManager otherUndo;
    MultiSample reopened(&otherUndo);
    // A different author is set first, so finding "Ann" afterwards proves that Recall took it from
    // the message.
    reopened.Clear("Someone");
    // With true as the last argument Recall loads the sample data too, which the audioLoaded check
    // below relies on; with false it goes no further than the audio file's header.
    reopened.Recall(message, msFile, true);
    EXPECT_EQ(reopened.file, msFile);
    EXPECT_EQ(reopened.name.get(), multiSample.name.get());
    EXPECT_EQ(reopened.author.get(), "Ann");
    EXPECT_EQ(reopened.category.get(), "Keys");
    EXPECT_EQ(reopened.userNotes.get(), multiSample.userNotes.get());
    EXPECT_EQ(reopened.numStartOffsetsToEnable.get(), 3);
    EXPECT_EQ(reopened.uuid, multiSample.uuid);
    // Recall sets many properties, yet a freshly opened multisample must not count as modified.
    EXPECT_FALSE(reopened.modified);
    EXPECT_TRUE(reopened.adjustNeighbourZones);
    EXPECT_TRUE(reopened.clampLoopStartOnLoopOn);
    ASSERT_EQ(reopened.keyZones.size(), 3);
    for(int index = 0; index < 3; ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(ZoneSettings::Of(*reopened.keyZones[index]), ZoneSettings::Of(*multiSample.keyZones[index]));
        // Checked separately because two zones that both lack audio would also compare equal
        // above.
        EXPECT_TRUE(ZoneSettings::Of(*reopened.keyZones[index]).audioLoaded);
    }
}

// Stores and recalls every value in the range and expects each to come back either exact or held
// at the nearest limit. For 1500, tune and loop tune come back as 999, the left level as 1000 and
// the right level, set to -1500, as -1000.
TEST_F(MultiSampleFileTest, TuneAndLevelsRoundTripForEveryTenthWithinTheirControlsAndAreHeldToThemBeyond)
{
    // Tune and loop tune from -99.9 to 99.9 cents, levels from -100.0 to 100.0 %; every tenth from -20000 to 20000
    // goes through the file.
    const auto tune = [](int value) { return std::clamp(value, -999, 999); };
    const auto level = [](int value) { return std::clamp(value, -1000, 1000); };
    constexpr int lowest = -20000, highest = 20000;
    int mismatches = 0;
    // A multisample takes a limited number of zones, so the 40001 values are split into chunks of
    // at most maxKeyZones, one value for each zone.
    for(int first = lowest; first <= highest; first += MultiSample::maxKeyZones)
    {
        juce::UndoManager chunkUndo;
        MultiSample stored(&chunkUndo);
        // Cuts the final chunk short at 20000; the size check after Recall uses the same bound.
        const int last = std::min(highest, first + MultiSample::maxKeyZones - 1);
        for(int value = first; value <= last; ++value)
        {
            KeyZone::Ptr zone = AddZone(stored, {}, 0, 127);
            zone->tuneTenthsOfCents = value;
            zone->leftLevelSignedTenthsOfPercent = value;
            // The opposite sign makes left and right differ for every value but zero, so a mix-up
            // of the two channels would show.
            zone->rightLevelSignedTenthsOfPercent = -value;
            zone->sample->loopTuneTenthsOfCents = value;
        }
        VelkQuarvel::MultiSample message;
        stored.Store(message, folder.GetFolder());
        MultiSample recalled(&chunkUndo);
        recalled.Recall(RoundTrip(message), folder.GetFile("x.velkmultisample"), false);
        ASSERT_EQ(recalled.keyZones.size(), last - first + 1);
        for(int index = 0; index < recalled.keyZones.size(); ++index)
        {
            const KeyZone& zone = *recalled.keyZones[index];
            // Relies on Recall keeping the stored zone order: the zone at index 5 of a chunk
            // starting at -20000 must hold -19995.
            const int value = first + index;
            if(zone.tuneTenthsOfCents.get() != tune(value) ||
               zone.leftLevelSignedTenthsOfPercent.get() != level(value) ||
               zone.rightLevelSignedTenthsOfPercent.get() != level(-value) ||
               zone.sample->loopTuneTenthsOfCents.get() != tune(value))
            {
                ADD_FAILURE() << "value " << value;
                // Ends the test at the eleventh mismatch, as one wrong scale or rounding could
                // otherwise report thousands of values.
                if(++mismatches > 10)
                    return;
            }
        }
    }
}

// Recalls one zone for each style of path and checks the resolved file, then stores the zones
// again to check the way back.
TEST_F(MultiSampleFileTest, StoredSamplePathsResolveAgainstTheMultiSampleFolder)
{
    const juce::File base = folder.GetFile("lib/set");
    struct Case
    {
        const char* name;
        std::string stored;
        juce::File resolved;
    };
    // The drive path shows how a foreign absolute path is treated: the "D:" is dropped,
    // backslashes become separators and the rest is placed below the multisample's folder. A path
    // that is absolute on this system is taken as it stands.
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
    // None of these audio files exist. Recall must still keep a zone and its resolved path for
    // each of them.
    multiSample.Recall(message, base.getChildFile("m.velkmultisample"), false);
    ASSERT_EQ(multiSample.keyZones.size(), static_cast<int>(std::size(cases)));
    for(int index = 0; index < multiSample.keyZones.size(); ++index)
    {
        SCOPED_TRACE(cases[index].name);
        EXPECT_EQ(multiSample.keyZones[index]->sample->file, cases[index].resolved);
    }

    // And back: paths are stored relative to the folder they are saved against.
    VelkQuarvel::MultiSample stored;
    multiSample.Store(stored, base);
    EXPECT_EQ(stored.key_zone(0).sample().wave_file_path(), "a.wav");
    EXPECT_EQ(stored.key_zone(1).sample().wave_file_path(), "sub/b.wav");
    EXPECT_EQ(stored.key_zone(2).sample().wave_file_path(), "../other/c.wav");
    // The drive letter does not come back: once resolved, the zone is saved with the ordinary
    // relative path.
    EXPECT_EQ(stored.key_zone(3).sample().wave_file_path(), "Samples/Piano/C3.wav");
}

// Feeds Recall out-of-range and odd values in one message: too many zones, keys outside 0 to 127,
// an unknown channel choice and unusual colours and identities.
TEST_F(MultiSampleFileTest, RecallTakesIdentityColourZoneCountAndKeysAsTheFileAllows)
{
    VelkQuarvel::MultiSample message;
    // Two zones more than the 128 that are kept. The first 128 sit on the key equal to their index
    // and the surplus two on key 0, so it can be seen which ones were dropped.
    for(int index = 0; index < 130; ++index)
    {
        VelkQuarvel::KeyZone* zone = message.add_key_zone();
        zone->set_bottom_key(index < 128 ? index : 0);
        zone->set_top_key(index < 128 ? index : 0);
        zone->set_original_key(60);
    }
    message.mutable_key_zone(0)->set_color_argb(0);
    message.mutable_key_zone(1)->set_color_argb(0x80123456u);
    // Keys are clamped one by one to 0 to 127: -4 becomes 0, 300 becomes 127 and 128 becomes 127.
    // The zone itself is not rejected.
    message.mutable_key_zone(2)->set_bottom_key(-4);
    message.mutable_key_zone(2)->set_top_key(300);
    message.mutable_key_zone(2)->set_original_key(128);
    // No match among the known choices, so it must fall back to 0 and is not clamped to the
    // highest one.
    message.mutable_key_zone(3)->set_channel_select(static_cast<VelkQuarvel::KeyZone_ChannelSelect>(7));
    const juce::File file = folder.GetFile("m.velkmultisample");

    multiSample.Recall(message, file, false);
    ASSERT_EQ(multiSample.keyZones.size(), 128);
    // The zone list and the value tree hold the same zones side by side, so the cut to 128 has to
    // reach both.
    EXPECT_EQ(multiSample.tree.getChildWithName(MultiSample::KeyZonesId).getNumChildren(), 128);
    EXPECT_EQ(multiSample.keyZones[0]->color.get(), 0);
    // Compared as unsigned because the property is an int and this colour has its top bit set,
    // which makes it negative there. The alpha of 0x80 must be kept, not forced to opaque.
    EXPECT_EQ(static_cast<juce::uint32>(multiSample.keyZones[1]->color.get()), 0x80123456u);
    EXPECT_EQ(multiSample.keyZones[2]->bottomKey.get(), 0);
    EXPECT_EQ(multiSample.keyZones[2]->topKey.get(), 127);
    EXPECT_EQ(multiSample.keyZones[2]->originalKey.get(), 127);
    EXPECT_EQ(multiSample.keyZones[3]->channelSelect.get(), 0);
    // Key 127 at the last index shows that the surplus was cut from the end of the list.
    EXPECT_EQ(multiSample.keyZones[127]->bottomKey.get(), 127);

    // No identity, a short one or an all-zero one: a new random identity at every reading.
    for(const std::string& uuid : {std::string(), std::string(8, '\x11'), std::string(16, '\0')})
    {
        SCOPED_TRACE(uuid.size());
        message.set_uuid(uuid);
        multiSample.Recall(message, file, false);
        const juce::Uuid first = multiSample.uuid;
        // The same message is read again, so a differing identity can only come from a new one
        // being made at each reading.
        multiSample.Recall(message, file, false);
        EXPECT_FALSE(first.isNull());
        EXPECT_NE(multiSample.uuid, first);
    }
    // A default-constructed juce::Uuid is random and not null, so this is a usable 16-byte
    // identity, which Recall must keep.
    const juce::Uuid identity;
    message.set_uuid(std::string(reinterpret_cast<const char*>(identity.getRawData()), 16));
    multiSample.Recall(message, file, false);
    EXPECT_EQ(multiSample.uuid, identity);
}

// Opening and saving a multisample on a machine that lacks its audio must not damage its settings,
// so the stored form has to come back byte for byte.
TEST_F(MultiSampleFileTest, ZoneWhoseAudioCannotBeReadStaysWithoutAudioAndIsSavedUnchanged)
{
    const juce::File broken = folder.GetFile("broken.wav");
    ASSERT_TRUE(broken.replaceWithText("not audio"));
    VelkQuarvel::MultiSample message;
    VelkQuarvel::KeyZone* zone = message.add_key_zone();
    zone->set_bottom_key(10);
    zone->set_top_key(20);
    zone->mutable_sample()->set_wave_file_path("broken.wav");
    // Start 5 lies after end 3, and 4000000000 is more than a signed 32-bit int can hold
    // (2147483647). With no audio to give a length, these offsets must pass through uncorrected.
    zone->mutable_sample()->set_normal_start_offset_sample_frames(5);
    zone->mutable_sample()->set_end_offset_sample_frames(3);
    zone->mutable_sample()->set_loop_start_offset_sample_frames(4000000000u);
    zone->mutable_sample()->set_one_shot(true);
    // The second kind of failure: this file does not exist at all, while broken.wav exists but
    // cannot be decoded.
    message.add_key_zone()->mutable_sample()->set_wave_file_path("missing.wav");
    const juce::File file = folder.GetFile("m.velkmultisample");

    multiSample.Recall(message, file, true);
    ASSERT_EQ(multiSample.keyZones.size(), 2);
    for(auto* recalled : multiSample.keyZones)
        EXPECT_EQ(recalled->sample->source, nullptr);
    EXPECT_EQ(multiSample.keyZones[0]->sample->file, broken);

    VelkQuarvel::MultiSample again;
    multiSample.Store(again, folder.GetFolder());
    // The message had no identity, so Recall made one and Store wrote it. Copying it over removes
    // the one expected difference before the bytes are compared.
    message.set_uuid(again.uuid());
    EXPECT_EQ(again.SerializeAsString(), message.SerializeAsString());
}

// Covers floats that a plain conversion to int could not handle: converting NaN, an infinity or a
// value beyond int's range is undefined in C++, so Recall has to limit them first.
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
    // NaN becomes 0 and infinities go to the limit on their side. 3e38 still fits a float, but ten
    // times that does not, which matters for the loop tune's scaling. 99.95 cents is 999.5 tenths
    // and must end at 999, not 1000; -3.7 has no exact binary form yet must give -37.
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

// Checks that audio is held once for each file and not once for each zone, when opening as well as
// when reloading, and that the budget counts it that way.
TEST_F(MultiSampleFileTest, ZonesNamingOneFileShareItsAudioAndTheAudioStaysWithinTheBudget)
{
    const juce::File shared = WriteWav("shared.wav", 20000);
    const juce::File other = WriteWav("other.wav", 20000);
    VelkQuarvel::MultiSample message;
    for(int zone = 0; zone < 4; ++zone)
    {
        VelkQuarvel::KeyZone* stored = message.add_key_zone();
        stored->set_bottom_key(zone * 10);
        stored->set_top_key(zone * 10 + 9);
        stored->mutable_sample()->set_wave_file_path("shared.wav");
        // End offsets of 1000, 2000, 3000 and 4000 tell the four zones apart, so sharing the audio
        // cannot hide sharing of the settings.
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
    // Kept to compare addresses: zones share audio when their data pointers are equal. After the
    // reload below it is compared only and must not be read through.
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
    EXPECT_NE(reloaded, data);
    for(int zone = 1; zone < 4; ++zone)
        EXPECT_EQ(multiSample.keyZones[zone]->sample->source->data.get(), reloaded);

    // With room for one file only, the other is refused by name and its zone stays without audio.
    juce::UndoManager budgetUndo;
    MultiSample small(&budgetUndo);
    // One file takes 40,000 bytes, so a single copy fits and two (80,000) do not. Counting the
    // shared file once for each of its four zones would need 160,000 and refuse it as well.
    small.audioBudgetBytes = 50000;
    small.Recall(message, file, true);
    ASSERT_EQ(small.keyZones.size(), 5);
    EXPECT_NE(small.keyZones[3]->sample->source, nullptr);
    EXPECT_EQ(small.keyZones[4]->sample->source, nullptr);
    EXPECT_EQ(small.audioOverBudget, juce::StringArray(other.getFullPathName()));
    // The reload is held to the same budget and reports the refused file and a reason through its
    // two output arguments.
    EXPECT_FALSE(small.ReloadAllSamples(failed, failure));
    EXPECT_EQ(failed, other);
    EXPECT_TRUE(failure.contains("memory")) << failure;

    // Headers alone take no memory and are never refused.
    juce::UndoManager headerUndo;
    MultiSample headers(&headerUndo);
    // A budget of zero would refuse even the smallest sample data, so a source in every zone shows
    // that header reading is not counted.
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

    // Puts a zone in the model first, so that an empty list afterwards proves Recall replaces the
    // zones and does not add to them.
    AddZone(multiSample, {}, 0, 127);
    multiSample.Recall(message, file, true);
    EXPECT_TRUE(multiSample.keyZones.isEmpty());
    EXPECT_EQ(multiSample.author.get(), "Ann");
}

TEST_F(MultiSampleFileTest, UnwritableTargetShowsFileErrorAndChangesNothing)
{
    const juce::File blocker = folder.GetFile("plain-file");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    // The parent of this path is a regular file, so the target cannot be created whatever the
    // user's permissions are.
    const juce::String path = blocker.getChildFile("m.velkmultisample").getFullPathName();
    // Set beforehand, because a failed save must leave the flag on; clearing it would make unsaved
    // work look saved.
    multiSample.modified = true;

    EXPECT_FALSE(multiSample.WriteToFile(&context, path));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_EQ(dialogs.shown[0].message, "Failed to create file at\n'" + path + "'");
    EXPECT_EQ(dialogs.shown[0].icon, UserDialogs::Icon::Warning);
    // The path is taken over only after a successful write, so the multisample still belongs to no
    // file.
    EXPECT_EQ(multiSample.file, juce::File());
    EXPECT_TRUE(multiSample.modified);
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
}

// Makes a save run out of room through the process's file size limit, then checks that the earlier
// version is still there unchanged.
TEST_F(MultiSampleFileTest, WriteThatFailsMidwayLeavesTheOldFileIntact)
{
    const juce::File file = folder.GetFile("m.velkmultisample");
    multiSample.Clear("Ann");
    multiSample.name = "first";
    ASSERT_TRUE(multiSample.WriteToFile(&context, file.getFullPathName()));
    juce::MemoryBlock before;
    ASSERT_TRUE(file.loadFileAsData(before));

    // A second version too big for the file size limit: its writes fail part of the way through.
    multiSample.name = juce::String::repeatedString("long name ", 100);
    for(int index = 0; index < 20; ++index)
        AddZone(multiSample, {}, index, index);
    multiSample.modified = true;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error instead, so this has to come before the limit is set.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    limited.rlim_cur = static_cast<rlim_t>(before.getSize() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is held in a variable and checked after the limit and the signal handler are
    // restored, since the limit covers every file the process writes, a redirected test log
    // included.
    const bool written = multiSample.WriteToFile(&context, file.getFullPathName());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "File Error");
    EXPECT_TRUE(multiSample.modified);
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    EXPECT_EQ(after, before);
    // The saved file must be the only entry, so a failed write may not leave a partial or
    // temporary file beside it.
    EXPECT_EQ(folder.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}
} // namespace Orvane::Common
