/*
 * Exercises the sub-rate half of the PCM oscillator against a small real bank written to a
 * temporary folder, with a single voice in lane 1. Initialising a lane picks a key zone from the
 * note and fills two parameter blocks, one kept by the sub-rate code and one read by the DSP; the
 * later tests change pitch, offset, level or step and read those blocks back. PCM references are
 * only queued as edits, so the tests count pending transactions and run the consumer where the use
 * count matters. Two tests need no voice: one checks the zone search over bare key ranges, the
 * other the frequency offset descriptor.
 */
#include "Bank/PCM/DynamicMultiSampleSetVelocityZone.h"
#include "Bank/PCM/MonolithicPcmFile.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Engine/EditTransactionFifo.h"
#include "Object/Context.h"
#include "Progress/ProgressItem.h"
#include "SubRate/Components/PcmOsc/PcmOsc.h"
#include "SubRate/Components/PcmOsc/PcmOscDsp.h"
#include "SubRate/Streaming/StreamingManager.h"
#include "Util/PitchUtil.h"
#include "Voice/SoundingVoiceVector.h"
#include "Voice/Voice.h"
#include "core/Bank/PCM/BankTestSupport.h"
#include "core/File/FileTestSupport.h"
#include "core/Parameter/Descriptors/StaticDescriptorCase.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using Orvane::ParameterValue;
using Orvane::PcmOsc;
using Orvane::PcmOscAudioRateParams;
using Orvane::PcmOscInitOverrides;
using Orvane::PcmOscSubRateParams;
namespace pcmrows = FlatBankRows;

namespace
{
// The data files and the bank row must carry the same id, so both take it from here.
constexpr int kPcmOscBankId = 7;
// Increments are Q26 source frames per output frame, so 1 << 26 (67108864) plays a sample at its
// stored rate and twice that is an octave up.
constexpr int32_t kPcmOscUnityIncrement = 1 << 26;

// The i / 512 term shifts the sequence by one every 512 bytes, so blocks at different offsets
// differ although i * 29 alone repeats every 256 bytes. Byte 0 is 0, byte 1 is 29, and byte 512 is
// 1, because 512 * 29 is a multiple of 256.
std::string PcmOscPattern(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 29 + i / 512) & 0xFF);
    return bytes;
}

std::string WritePcmOscDataFile(const std::string& folder, int index, const std::string& data)
{
    // The calls follow the file's layout: header, PCM bytes, object info, close. EXPECT is used
    // because ASSERT cannot return from a function with a result.
    Orvane::MonolithicPcmFile file(folder, "Bank", 2, kPcmOscBankId, index, 0);
    EXPECT_TRUE(file.WriteHeader(true));
    file.WritePcmData(data.data(), static_cast<int>(data.size()));
    file.WriteObjectInfo();
    EXPECT_TRUE(file.Close());
    return file.GetFilePath();
}

// The values index bank.samples and are stored as sample numbers in the zones, so the order here
// and the order of the list in PcmOscBank must change together.
enum PcmOscSample
{
    MonoLooped = 0,   // 16-bit mono, loop 1000 ... 1999 (the last frame), 4000 frames in memory
    StereoCompressed, // mu-law stereo one-shot, last frame 4999, 1000 frames in memory: streams
    MonoBoosted,      // as MonoLooped with the 12 dB boost
    AlwaysReverse,    // as MonoLooped, always backwards
    NotLoaded,        // as MonoLooped without a start cache
    NumPcmOscSamples
};

/** Bank 7 of the user vendor with the samples above (data file 0 and its preloaded precache), multisamples:
    0: zones 0-59 (MonoLooped, tune +10.0 cents, original key 60) and 60-127 (StereoCompressed, right channel,
    original key 72, relative levels +50 % / -50 %); 1: one zone per other sample at keys 0, 1, 2, 3 and a gap at 4;
    2: no zones. */
pcmrows::BankRow PcmOscBank()
{
    pcmrows::BankRow bank;
    bank.bankId = kPcmOscBankId;
    bank.vendorName = "User";
    bank.name = "Osc";
    // The cached byte range is inclusive: 0 to 7999 is 8000 bytes, which at 2 bytes per mono frame
    // gives the 4000 frames in memory that the tests expect.
    const pcmrows::DataSourceRow mono = {0,  0,    10000,         48000, 2, 1, pcmrows::fb::Compression_Uncompressed,
                                         {}, 0.0f, {{0, 0, 7999}}};
    // Bytes 20000 to 21999 are 2000 bytes, and a stereo mu-law frame takes 2, so 1000 of the 5000
    // frames are in memory. Each channel has its own coefficient pair and normalisation factor,
    // 0.5 left and 0.25 right, chosen unequal so that a swapped channel shows up in the gains.
    const pcmrows::DataSourceRow stereo = {0,
                                           20000,
                                           10000,
                                           48000,
                                           1,
                                           2,
                                           pcmrows::fb::Compression_MuLaw,
                                           {{{11, -3}, 0.5f}, {{12, -4}, 0.25f}},
                                           0.0f,
                                           {{8000, 20000, 21999}}};
    // The loop runs from 1000 up to but not including 2000, which the oscillator reports as end
    // frame 1999 and a loop length of 1000.
    pcmrows::SampleRow looped = {mono, 0, 0, 1000, 2000, 0, 0, {}, 0, 0, 0.0f, false, false, false, false, {}};
    // The decoder history is stored in Q16, so 5 << 16 arrives in the lane as 5. The four values
    // differ so that a mix-up of channel or age is visible.
    pcmrows::SampleRow compressed = {
        stereo, 0, 0,    0,     5000, 0,     0,     {},
        0,      0, 0.0f, false, true, false, false, {{5 << 16, 6 << 16}, {7 << 16, 8 << 16}}};
    // Listed in the order of PcmOscSample; the changes below turn the repeated looped row into its
    // variants.
    bank.samples = {looped, compressed, looped, looped, looped};
    // 100 cents is one semitone, or 65536 in Q16 pitch, which is the value the loop pitch factor
    // is checked against.
    bank.samples[MonoLooped].loopTuneCents = 100.0f;
    bank.samples[MonoBoosted].boost12dB = true;
    bank.samples[AlwaysReverse].alwaysReverse = true;
    // With no cached range, the start of this sample cannot be found in memory, and initialising a
    // lane on it has to fail.
    bank.samples[NotLoaded].source->caches.clear();

    const auto zone = [](uint16_t sample, pcmrows::fb::ChannelSelect channel, int8_t bottom, int8_t top,
                         int8_t original, float tune, std::vector<float> levels)
    { return pcmrows::ZoneRow{sample, channel, bottom, top, original, false, tune, std::move(levels), std::nullopt}; };
    const auto both = pcmrows::fb::ChannelSelect_Stereo;
    // The tests address these by index and key. In the second one, keys 5 and up play MonoLooped
    // without tuning, so note 10 gives an exact unity increment, whereas the first one adds 10
    // cents to the same sample.
    bank.multiSamples = {
        {"Split",
         std::nullopt,
         {},
         {"User"},
         0,
         {zone(MonoLooped, both, 0, 59, 60, 10.0f, {}),
          zone(StereoCompressed, pcmrows::fb::ChannelSelect_Right, 60, 127, 72, 0.0f, {50.0f, -50.0f})}},
        {"Singles",
         std::nullopt,
         {},
         {"User"},
         0,
         {zone(StereoCompressed, both, 0, 0, 60, 0.0f, {50.0f, -50.0f}), zone(MonoBoosted, both, 1, 1, 60, 0.0f, {}),
          zone(AlwaysReverse, both, 2, 2, 60, 0.0f, {}), zone(NotLoaded, both, 3, 3, 60, 0.0f, {}),
          zone(MonoLooped, both, 5, 127, 60, 0.0f, {})}},
        {"Empty", std::nullopt, {}, {"User"}, 0, {}},
    };
    return bank;
}

/** The oscillator of the tests: every lane plays the velocity zone the test holds. */
class LaneZoneOsc : public PcmOsc
{
public:
    using PcmOsc::PcmOsc;
    // Ignores the lane and answers null once a test clears the held zone, which is how the
    // sequence steps are shown a lane without a velocity zone.
    const Orvane::PcmOscVelocityZoneHolder* GetLaneVelocityZone(const PcmOscSubRateParams*, int) const override
    {
        return holder.mVelocityZone != nullptr ? &holder : nullptr;
    }
    Orvane::PcmOscVelocityZoneHolder holder;
};

/** A real bank, a context with its streaming manager, a voice in lane 1 of a vector playing note 60 at velocity
    127, and the oscillator's blocks with the pitch pair pointed at a test array. */
class PcmOscLane : public ::testing::Test
{
protected:
    PcmOscLane()
    {
        // Preloading has to be switched on and both data files have to exist before the bank is
        // made and preloaded. The 40000 bytes cover the highest range used by the bank, 20000 +
        // 10000.
        product.preload = true;
        context.SetDynamicHeapSize(1 << 20, 512 * 1024);
        const std::string data = PcmOscPattern(40000);
        WritePcmOscDataFile(sandbox.root.string(), 0, data);
        WritePcmOscDataFile(sandbox.root.string(), -2, data);
        bank = BankTest::MakeBank(&context, pcmrows::Build(PcmOscBank()), sandbox.root.string());
        Orvane::ProgressItem progress("Preload", 40000);
        EXPECT_TRUE(bank->PreloadSampleCache(&progress, nullptr));

        vector.SetContext(&context);
        vector.AttachVoice(1, &voice);
        // With four lanes to a vector, voice index 5 is lane 5 % 4 = 1. A lane other than 0 also
        // catches code that writes to the first lane by mistake.
        voice.mIndex = 5; // lane 1
        vector.mNoteNumber[1] = 60;
        // The block keeps a pointer into the fixture's array, so SetPitch takes effect at the next
        // ProcessPhaseInc without touching the block again.
        sub.mPitch = pitch.data();
        sub.mVelocity[1] = 127;
        SetPitch(60.0f);
        // Makes each successful initialisation queue a use of the start cache, which PendingEdits
        // counts. The streaming test turns it off to show that nothing is queued then.
        zone.SetManagesPcmReferenceCounts(true);
        osc.holder.mVelocityZone = &zone;
    }

    // Changes only lane 1 of the first four values; the other four stay 0, so every change of
    // pitch is a step without slope.
    void SetPitch(float p) { pitch[1] = p; }
    const Orvane::MultiSampleBase* MultiSample(int index) const { return bank->GetMultiSample(index); }
    // Plays on the fixture's voice and velocity zone, so settings made on zone beforehand, such as
    // level or channel select, show up in the lane.
    bool Initialize(int multiSample, float note, const PcmOscInitOverrides* overrides = nullptr, float gain = 1.0f)
    {
        return osc.InitializeCommon(&voice, &sub, &audio, note, gain, MultiSample(multiSample), &zone, overrides);
    }
    // Adds up both queues because a reference edit counts wherever it was placed. A pending edit
    // has not yet changed a use count; that takes ProcessTransactions.
    int PendingEdits() const
    {
        const Orvane::EditTransactionFifo* fifo = context.GetEditTransactionFifo();
        return fifo->GetNumPendingOwnTransactions() + fifo->GetNumPendingSharedTransactions();
    }

    // Members are destroyed in reverse order, so the bank goes before the context it was made
    // with, and the folder holding its files goes last. Keep that order when adding members.
    Orvane::FileTest::Sandbox sandbox;
    EngineTestKit::TestProduct product;
    BankTest::CollectionPreloadFlag flag{true};
    Orvane::Context context;
    std::unique_ptr<Orvane::SampleBankFlat> bank;
    Orvane::SoundingVoiceVector vector;
    Orvane::Voice voice;
    Orvane::DynamicMultiSampleSetVelocityZone zone{"Zone"};
    LaneZoneOsc osc{nullptr};
    std::array<float, 8> pitch{};
    PcmOscSubRateParams sub;
    PcmOscAudioRateParams audio;
};

/** Key zones over given ranges, without samples. */
class RangeZone : public Orvane::MultiSampleKeyZoneBase
{
public:
    // Only the key range matters to the zone search; the remaining overrides return neutral values
    // to satisfy the interface.
    RangeZone(int bottom, int top) : bottom(bottom), top(top) {}
    int GetTuneTenthsOfCents() const override { return 0; }
    int GetOriginalKey() const override { return 60; }
    int GetBottomKey() const override { return bottom; }
    int GetTopKey() const override { return top; }
    bool GetFixedPitch() const override { return false; }
    void GetRelativeLevel(float& left, float& right) const override { left = right = 0.0f; }
    int GetRelativePan() const override { return 0; }
    int GetRelativeFilterCutoff() const override { return 0; }
    int GetRelativeResonance() const override { return 0; }
    int GetRelativeAttack() const override { return 0; }
    int GetRelativeDecay() const override { return 0; }
    int GetRelativeDrive() const override { return 0; }
    int GetRelativeLowBoost() const override { return 0; }
    int GetChannelSelect() const override { return 0; }
    bool HasRelativeSettings() const override { return false; }
    Orvane::SampleBase* GetSample() const override { return nullptr; }

private:
    int bottom, top;
};

// Owns its zones through unique_ptr, so their addresses stay fixed and a test can compare the
// pointer returned by the search with the zone it expects.
class RangeMultiSample : public Orvane::MultiSampleBase
{
public:
    explicit RangeMultiSample(std::vector<std::pair<int, int>> ranges) : MultiSampleBase(nullptr, 0)
    {
        // Zones keep the order of the given ranges, which the tests list by ascending key without
        // overlap.
        for(const auto& [bottom, top] : ranges)
            zones.push_back(std::make_unique<RangeZone>(bottom, top));
    }
    std::string GetMultiSampleName() const override { return "Ranges"; }
    std::string GetMultiSampleAuthor() const override { return {}; }
    int GetNumKeyZones() const override { return (int) zones.size(); }
    // The index must lie between 0 and GetNumKeyZones() - 1; it is not checked here.
    Orvane::MultiSampleKeyZoneBase* GetZone(int index) const override { return zones[(size_t) index].get(); }
    void GetUuid(uint8_t bytes[16]) const override { std::fill(bytes, bytes + 16, uint8_t(0)); }
    const std::vector<std::string>& GetCategories() const override { return categories; }

    std::vector<std::unique_ptr<RangeZone>> zones;
    std::vector<std::string> categories;
};
} // namespace

TEST(MultiSampleZoneForNote, FindsTheZoneHoldingTheNoteFromTheGuessedOne)
{
    const RangeMultiSample split({{0, 59}, {60, 127}});
    const RangeMultiSample gaps({{0, 10}, {20, 30}, {40, 50}, {100, 127}});
    const RangeMultiSample empty({});
    // The cases cover both ends of a range, notes in the first and last zones, notes in a gap (15
    // lies between 10 and 20, 60 between 50 and 100), a note below every zone, and a multisample
    // with no zones to start from.
    const struct
    {
        const RangeMultiSample* multiSample;
        int note;
        int zone; // -1: none
    } cases[] = {
        {&split, 60, 1}, {&split, 59, 0}, {&split, 0, 0}, {&split, 127, 1}, {&split, -1, -1}, {&gaps, 15, -1},
        {&gaps, 45, 2},  {&gaps, 110, 3}, {&gaps, 5, 0},  {&gaps, 60, -1},  {&empty, 60, -1},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.note);
        // Compares identity, not key range, so another zone that happened to hold the note would
        // not pass.
        const Orvane::MultiSampleKeyZoneBase* expected =
            c.zone >= 0 ? c.multiSample->zones[(size_t) c.zone].get() : nullptr;
        EXPECT_EQ(c.multiSample->GetZoneForNote(c.note), expected);
    }
}

TEST(PcmOscFrequencyOffset, DescriptorIsTenthsOfAHertzWithAnExponentialTaper)
{
    TestSupport::ExpectStaticDescriptor({&Orvane::ParamDescFreqOffset, "Jorv Freq Offset", -100, 100,
                                         Orvane::ParameterDescriptor::NumericInt, true, true, "Hz", 10,
                                         ParameterValue::Type::Float});
    // The integer value counts tenths of a hertz: 100 reads as +10.0, and -5 is stored as the
    // float -0.5.
    EXPECT_EQ(Orvane::ParamDescFreqOffset.ConvertValueToText(ParameterValue::Int32(100)), "+10.0");
    EXPECT_EQ(Orvane::ParamDescFreqOffset.ConvertValueToText(ParameterValue::Int32(-5)), "-0.5");
    EXPECT_EQ(Orvane::ParamDescFreqOffset.ConvertValueToStorage(ParameterValue::Int32(-5)),
              ParameterValue::Float(-0.5f));
    const Orvane::ParameterControlTaper* taper = Orvane::ParamDescFreqOffset.GetControlTaper();
    ASSERT_NE(taper, nullptr);
    // Values at nine control positions an eighth apart. The middle is 0 and the two halves mirror
    // each other, while the steps grow outwards (8, 15, 27, 50), giving finer control near zero.
    const int values[] = {-100, -50, -23, -8, 0, 8, 23, 50, 100};
    for(int i = 0; i < 9; ++i)
        EXPECT_EQ(taper->TransformControlPositionToValue(0.125f * (float) i, 1.0f, nullptr),
                  ParameterValue::Int32(values[i]))
            << i;
}

TEST_F(PcmOscLane, InitializesALoopedMonoSampleHeldInMemory)
{
    // The fraction of the note is dropped, not rounded: 59.7 is key 59 and stays in zone 0, where
    // rounding to 60 would pick zone 1.
    ASSERT_TRUE(Initialize(0, 59.7f)); // key 59: zone 0
    EXPECT_EQ(sub.mSampleDataSource[1], bank->GetSample(MonoLooped)->GetMutableSampleDataSource());
    // Q16 semitones: 100 tenths of a cent is 100 * 65536 / 1000 = 6553 after integer division, and
    // an original key of 60 lies 9 semitones below the reference key 69, for a total of 596377.
    EXPECT_EQ(sub.mPitchOffset[1], 100 * 65536 / 1000 + 9 * 65536); // +10.0 cents, original key 60
    EXPECT_EQ(sub.mOriginalKey[1], 60);
    EXPECT_FALSE(sub.mFixedPitch[1]);
    EXPECT_EQ(sub.mStartFrame[1], 0);
    EXPECT_EQ(audio.bytesPerSample[1], 2);
    EXPECT_EQ(audio.loopStartFrame[1], 1000);
    EXPECT_EQ(audio.endFrame[1], 1999);
    EXPECT_EQ(audio.loopLengthFrames[1], 1000);
    EXPECT_EQ(audio.framesAvailable[1], 4000);
    EXPECT_NE(audio.sampleData[1], nullptr);
    // All 2000 frames up to the loop end lie within the 4000 in memory, so no streaming buffer is
    // needed.
    EXPECT_EQ(audio.streamingBuffer[1], nullptr);
    EXPECT_EQ(audio.oneShot[1], 0);
    EXPECT_EQ(audio.compressed[1], 0);
    EXPECT_EQ(audio.stereo[1], 0);
    EXPECT_EQ(audio.channelSelect[1], 0);
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 1.0f);
    EXPECT_FLOAT_EQ(audio.gainRight[1], 0.0f);
    EXPECT_FLOAT_EQ(audio.loopPitchFactor[1],
                    (float) Orvane::PitchUtil::ConvertPitchQ16ToFreqScaleQ24(65536) / 16777216.0f);
    // At pitch 60 on original key 60 only the 10 cents of tuning remain. The converter returns
    // Q24, and the factor 4 brings it to the Q26 of the increments.
    const int32_t expected = (int32_t) Orvane::PitchUtil::ConvertPitchQ16ToFreqScaleQ24(100 * 65536 / 1000) * 4;
    EXPECT_EQ(audio.targetIncrement[1], expected);
    EXPECT_EQ(audio.initialIncrement[1], expected);
    // Initial and target increment already agree, so there is no change to hand to the DSP.
    EXPECT_EQ(audio.setIncrementMask[1], 0);
    EXPECT_TRUE(sub.mPcmReferenced[1]);
    EXPECT_EQ(PendingEdits(), 1); // the queued use of the start cache

    // Other lanes are untouched.
    EXPECT_EQ(audio.sampleData[0], nullptr);
    EXPECT_EQ(sub.mSampleDataSource[2], nullptr);
}

TEST_F(PcmOscLane, StereoCompressedRightChannelStreamsWithItsNormalisation)
{
    zone.SetManagesPcmReferenceCounts(false);
    zone.SetLevelPercent(50);
    ASSERT_TRUE(Initialize(0, 60.0f, nullptr, 2.0f)); // note 60: guess zone 0, found upward in zone 1
    EXPECT_EQ(sub.mSampleDataSource[1], bank->GetSample(StereoCompressed)->GetMutableSampleDataSource());
    // 69 minus the original key 72 is -3 semitones; this zone has no tuning to add.
    EXPECT_EQ(sub.mPitchOffset[1], -3 * 65536);
    EXPECT_EQ(audio.compressed[1], 1);
    EXPECT_EQ(audio.bytesPerSample[1], 1);
    EXPECT_EQ(audio.channelSelect[1], 2);
    // The stored sample has two channels, but selecting one of them plays the lane as mono.
    EXPECT_EQ(audio.stereo[1], 0);
    EXPECT_EQ(sub.mStereo[1], 0);
    // gain 2 × level 0.5 × (1 + 0.5), then the right channel's factor on both gains.
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 1.5f * 0.25f);
    EXPECT_FLOAT_EQ(audio.gainRight[1], 1.5f * 0.25f);
    const PcmOscAudioRateParams::MuLawLaneParams& mulaw = audio.muLawParams[1];
    EXPECT_EQ(mulaw.coefficients.coefficientA[0], 11);
    EXPECT_EQ(mulaw.coefficients.coefficientB[0], -3);
    EXPECT_EQ(mulaw.coefficients.coefficientA[1], 12);
    EXPECT_EQ(mulaw.coefficients.coefficientB[1], -4);
    // y1 and y2 are the decoder history of each channel, taken from the sample row, and are needed
    // to start decoding at the first frame.
    EXPECT_EQ(mulaw.y1[0], 5);
    EXPECT_EQ(mulaw.y2[0], 6);
    EXPECT_EQ(mulaw.y1[1], 7);
    EXPECT_EQ(mulaw.y2[1], 8);
    EXPECT_EQ(audio.oneShot[1], 1);
    EXPECT_EQ(audio.loopLengthFrames[1], 0);
    EXPECT_FLOAT_EQ(audio.loopPitchFactor[1], 1.0f);
    EXPECT_EQ(audio.framesAvailable[1], 1000);
    EXPECT_EQ(audio.endFrame[1], 4999);
    // Only 1000 of 5000 frames are in memory, so the lane must hold a streaming buffer for the
    // rest. Free has to give it back, as the count of buffers in use shows below.
    ASSERT_NE(audio.streamingBuffer[1], nullptr);
    EXPECT_EQ(sub.mStreamPosition[1], 0);
    EXPECT_EQ(context.GetStreamingManager().GetNumBuffersInUse(), 1);
    EXPECT_FALSE(sub.mPcmReferenced[1]);
    EXPECT_EQ(PendingEdits(), 0);

    osc.Free(&context, &sub, &audio, 1);
    EXPECT_EQ(sub.mSampleDataSource[1], nullptr);
    EXPECT_EQ(audio.streamingBuffer[1], nullptr);
    EXPECT_EQ(context.GetStreamingManager().GetNumBuffersInUse(), 0);
    EXPECT_EQ(PendingEdits(), 0); // no reference was taken
}

TEST_F(PcmOscLane, ChannelModeAndGainsFollowTheReferenceAndTheBoost)
{
    // Multisample 1, key 0: the stereo compressed sample with zone channel select 0.
    zone.SetReferenceChannelSelect(0);
    ASSERT_TRUE(Initialize(1, 0.0f));
    EXPECT_EQ(audio.stereo[1], 1);
    EXPECT_EQ(sub.mStereo[1], 1);
    EXPECT_EQ(audio.channelSelect[1], 0);
    // Relative levels of +50 % and -50 % give factors 1.5 and 0.5. Each side is then multiplied by
    // its own normalisation: 1.5 * 0.5 = 0.75 left and 0.5 * 0.25 = 0.125 right.
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 1.5f * 0.5f);
    EXPECT_FLOAT_EQ(audio.gainRight[1], 0.5f * 0.25f);
    osc.Free(&context, &sub, &audio, 1);

    zone.SetReferenceChannelSelect(1); // the left channel alone
    ASSERT_TRUE(Initialize(1, 0.0f));
    EXPECT_EQ(audio.stereo[1], 0);
    EXPECT_EQ(audio.channelSelect[1], 1);
    // With one channel selected, both gains use that channel's normalisation and the left level,
    // so the right gain is 0.75 here and not 0.125.
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 1.5f * 0.5f);
    EXPECT_FLOAT_EQ(audio.gainRight[1], 1.5f * 0.5f);
    osc.Free(&context, &sub, &audio, 1);

    PcmOscInitOverrides overrides;
    overrides.mChannelSelect = 2; // a step's channel select replaces the reference's
    ASSERT_TRUE(Initialize(1, 0.0f, &overrides));
    EXPECT_EQ(audio.channelSelect[1], 2);
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 1.5f * 0.25f);
    osc.Free(&context, &sub, &audio, 1);

    ASSERT_TRUE(Initialize(1, 1.0f)); // the boosted mono sample: × 4, no normalisation
    // The 12 dB boost is applied as a factor of exactly 4.
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 4.0f);
    EXPECT_FLOAT_EQ(audio.gainRight[1], 0.0f);
}

TEST_F(PcmOscLane, OverridesMoveTheKeyAndTheFixedPitch)
{
    PcmOscInitOverrides overrides;
    overrides.mOctave = -1.0f;
    overrides.mTranspose = 2.0f;
    overrides.mTuneCents = 50.0f;
    overrides.mSampleSelectOffset = 0.5f;
    // 70 - 12 + 2 + 0.5 + 0.5 = 61: zone 1 of the split.
    ASSERT_TRUE(Initialize(0, 70.2f, &overrides));
    EXPECT_EQ(sub.mSampleDataSource[1], bank->GetSample(StereoCompressed)->GetMutableSampleDataSource());
    overrides.mOctave = -2.0f; // 49: zone 0
    ASSERT_TRUE(Initialize(0, 70.2f, &overrides));
    EXPECT_EQ(sub.mSampleDataSource[1], bank->GetSample(MonoLooped)->GetMutableSampleDataSource());

    // The first choice keeps the zone's own setting, which is off in this bank; the others replace
    // it.
    const std::pair<PcmOscInitOverrides::FixedPitchSelect, bool> fixed[] = {
        {PcmOscInitOverrides::FixedPitchOriginal, false},
        {PcmOscInitOverrides::FixedPitchOff, false},
        {PcmOscInitOverrides::FixedPitchOn, true},
        {PcmOscInitOverrides::FixedPitchOnPlusPitchLane, true}};
    for(const auto& [select, expected] : fixed)
    {
        overrides.mFixedPitchSelect = select;
        ASSERT_TRUE(Initialize(0, 70.2f, &overrides));
        EXPECT_EQ(sub.mFixedPitch[1], expected) << select;
    }
    // Fixed pitch plays the original key whatever the note: pitch 60 on note 67 sounds as pitch 53.
    vector.mNoteNumber[1] = 67;
    osc.ProcessPhaseInc(&voice, &sub, &audio, true);
    EXPECT_EQ(audio.targetIncrement[1],
              (int32_t) Orvane::PitchUtil::ConvertPitchQ16ToFreqScaleQ24(-7 * 65536 + 100 * 65536 / 1000) * 4);

    // The detune is in cents: -50 is half a semitone down, or -32768 in Q16.
    zone.GetDetune().SetValue(ParameterValue::Int32(-50), Orvane::Object::Internal);
    ASSERT_TRUE(Initialize(0, 40.0f));
    EXPECT_EQ(sub.mZoneDetune[1], -32768);
}

TEST_F(PcmOscLane, EveryFailureOfInitializationAnswersFalse)
{
    PcmOscInitOverrides reversed;
    reversed.mReverse = true;
    PcmOscInitOverrides plain;
    // Each row fails for one reason. The negative key is -0.5 because a plain conversion to int
    // would turn it into key 0 and find a zone. A step that does not ask for reverse does not
    // cancel the reverse of the velocity zone.
    const struct
    {
        const char* name;
        int multiSample; // -1: none
        float note;
        const PcmOscInitOverrides* overrides;
        bool reverseZone;
    } cases[] = {
        {"no multisample", -1, 60.0f, nullptr, false},         {"negative key", 0, -0.5f, nullptr, false},
        {"no zone for the key", 1, 4.0f, nullptr, false},      {"empty multisample", 2, 60.0f, nullptr, false},
        {"always-reverse sample", 1, 2.0f, nullptr, false},    {"reversed zone", 0, 40.0f, nullptr, true},
        {"reversed zone with a step", 0, 40.0f, &plain, true}, {"reversed step", 0, 40.0f, &reversed, false},
        {"start not loaded", 1, 3.0f, nullptr, false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        zone.SetReverseOneShot(c.reverseZone);
        const Orvane::MultiSampleBase* multiSample = c.multiSample >= 0 ? MultiSample(c.multiSample) : nullptr;
        EXPECT_FALSE(osc.InitializeCommon(&voice, &sub, &audio, c.note, 1.0f, multiSample, &zone, c.overrides));
        // A failed start must not leave the lane marked as holding a reference, or a later Free
        // would queue a release with no matching use.
        EXPECT_FALSE(sub.mPcmReferenced[1]);
    }
    zone.SetReverseOneShot(false);
    EXPECT_EQ(PendingEdits(), 0);

    // No streaming buffer free.
    Orvane::StreamingManager& streaming = context.GetStreamingManager();
    std::vector<Orvane::StreamingBuffer*> taken;
    Orvane::SampleDataSourceBase* source = bank->GetSample(StereoCompressed)->GetMutableSampleDataSource();
    // Takes buffers until none is left, so the streaming sample at note 60 has a valid zone and
    // cached start but nothing to stream into.
    while(Orvane::StreamingBuffer* buffer = streaming.PrepareBuffer(source, 0, 100, false, 0, false))
        taken.push_back(buffer);
    EXPECT_FALSE(Initialize(0, 60.0f));
    for(Orvane::StreamingBuffer* buffer : taken)
        streaming.FreeBuffer(buffer);
}

TEST_F(PcmOscLane, FreeQueuesTheReleaseOfTheReferenceItTook)
{
    const Orvane::SampleStartCache* cache = bank->GetSample(MonoLooped)
                                                ->GetMutableSampleDataSource()
                                                ->GetStartCacheContainingStartOffsetSampleFrames(0, false);
    ASSERT_NE(cache, nullptr);
    // Preloading may already have counted uses, so the checks compare against this value and not
    // against 0.
    const int uses = cache->GetUseCount();
    ASSERT_TRUE(Initialize(0, 40.0f));
    EXPECT_EQ(PendingEdits(), 1);
    EXPECT_EQ(cache->GetUseCount(), uses); // taken by the edit consumer, not here
    // Runs the queued edit, and only now does the use count rise; the oscillator itself just
    // queues it.
    EXPECT_EQ(context.GetEditTransactionFifo()->ProcessTransactions(), 1);
    EXPECT_EQ(cache->GetUseCount(), uses + 1);

    osc.Free(&context, &sub, &audio, 1);
    EXPECT_EQ(PendingEdits(), 1);
    EXPECT_EQ(sub.mSampleDataSource[1], nullptr);
    osc.Free(&context, &sub, &audio, 1); // a free lane queues nothing
    EXPECT_EQ(PendingEdits(), 1);
    EXPECT_EQ(context.GetEditTransactionFifo()->ProcessTransactions(), 1);
    EXPECT_EQ(cache->GetUseCount(), uses);
}

// The mask the sub-rate oscillator writes is the one the DSP reads: one storage under both names, also in a
// constant evaluation, which refuses reading another member of a union than the one written.
constexpr bool IncrementMaskWrittenUnderOneNameIsReadUnderTheOther()
{
    PcmOscAudioRateParams audio;
    audio.mIncrementUpdateMask()[2] = -1;
    const PcmOscAudioRateParams& read = audio;
    // Checks the write under one name through the other and through the const accessor, and that
    // the neighbouring lane stayed 0.
    return audio.setIncrementMask[2] == -1 && audio.setIncrementMask[1] == 0 && read.mIncrementUpdateMask()[2] == -1;
}
static_assert(IncrementMaskWrittenUnderOneNameIsReadUnderTheOther());

TEST_F(PcmOscLane, PhaseIncrementFollowsThePitchAndTheFrequencyOffset)
{
    // Pitch 60 plus 9 is 69, the reference at which the scale is 1, so the increment must be unity
    // without any rounding.
    ASSERT_TRUE(Initialize(1, 10.0f)); // mono, original key 60: pitch offset 9 semitones
    const int32_t unity = audio.targetIncrement[1];
    EXPECT_EQ(unity, kPcmOscUnityIncrement);

    osc.ProcessPhaseInc(&voice, &sub, &audio, false); // unchanged pitch
    EXPECT_EQ(audio.targetIncrement[1], kPcmOscUnityIncrement);
    EXPECT_EQ(audio.setIncrementMask[1], 0);

    // 12 semitones up doubles the increment. The mask is set for the one call in which the target
    // changed and is cleared again by the next.
    SetPitch(72.0f); // a step without slope is handed over
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    EXPECT_EQ(audio.targetIncrement[1], 2 * kPcmOscUnityIncrement);
    EXPECT_EQ(audio.setIncrementMask[1], -1);
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    EXPECT_EQ(audio.setIncrementMask[1], 0);

    // The largest Q24 scale, 2^28 - 1, times 4 is 2^30 - 4, just under 16 << 26. Larger pitches
    // end at the same value, which keeps the increment within int32_t.
    SetPitch(200.0f); // far above: held below 16 frames per frame
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    EXPECT_EQ(audio.targetIncrement[1], 268435455 * 4);
    SetPitch(1.0e10f); // beyond the Q16 range: saturated, not wrapped
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    EXPECT_EQ(audio.targetIncrement[1], 268435455 * 4);

    // Goes back to unity before setting the offset, so that the mask checked below comes from the
    // offset alone.
    SetPitch(60.0f);
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    osc.GetFrequencyOffset().SetValue(ParameterValue::Int32(100), Orvane::Object::Internal);
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    // +10.0 Hz at the zone's original key: 100 × 2^(9 / 12) / 4400 frames per frame more.
    const float ratio = 100.0f * std::exp2f(9.0f / 12.0f) * (1.0f / 4400.0f);
    EXPECT_EQ(audio.targetIncrement[1], kPcmOscUnityIncrement + (int32_t) ((double) ratio * 67108864.0));
    EXPECT_EQ(audio.setIncrementMask[1], -1); // a new offset at a steady pitch is handed over too
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    EXPECT_EQ(audio.setIncrementMask[1], 0);
}

TEST_F(PcmOscLane, FrequencyOffsetAtTheOriginalPitchAddsItsIncrement)
{
    // A zone whose pitch offset is 0: the split's zone 1 (original key 72, no base pitch) on a pitch offset made 0.
    ASSERT_TRUE(Initialize(1, 10.0f));
    // Overwrites the 9 semitones of original key 60, which makes pitch 69 the unity pitch and 440
    // Hz the frequency the offset is measured against.
    sub.mPitchOffset[1] = 0;
    osc.GetFrequencyOffset().SetValue(ParameterValue::Int32(100), Orvane::Object::Internal);
    SetPitch(69.0f);
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    // 10 / 440 * 67108864 is 1525201.45, cut to 1525201.
    EXPECT_EQ(audio.targetIncrement[1], kPcmOscUnityIncrement + 1525201);
    osc.GetFrequencyOffset().SetValue(ParameterValue::Int32(0), Orvane::Object::Internal);
    SetPitch(69.5f);
    osc.ProcessPhaseInc(&voice, &sub, &audio, false);
    // With the offset back at 0 the target is the pitch increment alone, with nothing added.
    EXPECT_EQ(audio.targetIncrement[1], sub.mIncrement[1]);
}

TEST_F(PcmOscLane, APitchStepWithoutSlopeIsHeardFromTheNextBlock)
{
    ASSERT_TRUE(Initialize(1, 10.0f)); // the looped mono sample at unity
    Orvane::PcmOscDsp dsp;
    Orvane::PcmOscDsp::OutputSignal output;
    const Orvane::BoolVectorBase lane(false, true, false, false);
    dsp.Initialize(audio, Orvane::PcmOscDsp::kInterpolationLinear, lane);
    // The order matters: ProcessPhaseInc writes the target and the mask, and the DSP reads them in
    // the same block. The difference of the frame counter is the number of source frames consumed,
    // 64 per block at unity.
    const auto framesOfBlock = [&]
    {
        const int64_t before = dsp.GetFramesPlayed(1);
        osc.ProcessPhaseInc(&voice, &sub, &audio, false);
        dsp.Process(audio, &output, Orvane::PcmOscDsp::kInterpolationLinear, lane);
        return dsp.GetFramesPlayed(1) - before;
    };
    EXPECT_EQ(framesOfBlock(), 64);
    SetPitch(72.0f);
    EXPECT_EQ(framesOfBlock(), 64); // this block ends with the new increment
    EXPECT_EQ(framesOfBlock(), 128);
    EXPECT_EQ(framesOfBlock(), 128);

    // A frequency offset at a steady pitch changes the rate as well.
    osc.GetFrequencyOffset().SetValue(ParameterValue::Int32(-100), Orvane::Object::Internal);
    // The block in which the offset arrives still plays at the old increment, so its count is
    // ignored and the next one is checked.
    framesOfBlock();
    EXPECT_LT(framesOfBlock(), 128);
}

TEST_F(PcmOscLane, SampleSequenceStepsReinitialiseOrOnlyRetrimTheLane)
{
    PcmOscInitOverrides step;
    step.mMultiSample = MultiSample(0);
    step.mOctave = 1.0f;
    step.mTranspose = -2.0f;
    step.mTuneCents = 25.0f;
    step.mLevel = 0.5f;
    // Key 40 + 12 - 2 + 0.25 is 50.25, which selects key 50.
    ASSERT_TRUE(osc.SampleSequenceReInitialize(&voice, &sub, &audio, 40.0f, step)); // key 50: zone 0
    // The octave, transpose and tuning of the step also reach the pitch: 12 - 2 + 0.25 = 10.25
    // semitones in Q16.
    EXPECT_EQ(sub.mStepPitchOffset[1], (int32_t) (10.25 * 65536));
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 0.5f);
    EXPECT_EQ(PendingEdits(), 1);

    // Only the level changes.
    ASSERT_TRUE(osc.SampleSequenceAdjustTrim(&voice, &sub, &audio, 40.0f, MultiSample(0), 0.25f));
    EXPECT_FLOAT_EQ(audio.gainLeft[1], 0.25f);
    EXPECT_EQ(audio.loopLengthFrames[1], 1000);
    EXPECT_FALSE(osc.SampleSequenceAdjustTrim(&voice, &sub, &audio, 4.0f, MultiSample(1), 0.25f)); // no zone
    EXPECT_FALSE(osc.SampleSequenceAdjustTrim(&voice, &sub, &audio, 40.0f, nullptr, 0.25f));

    // A failed step frees the lane and leaves no pointer behind.
    step.mMultiSample = MultiSample(2);
    EXPECT_FALSE(osc.SampleSequenceReInitialize(&voice, &sub, &audio, 40.0f, step));
    EXPECT_EQ(PendingEdits(), 2); // the release of the first step's reference
    EXPECT_EQ(sub.mSampleDataSource[1], nullptr);
    EXPECT_EQ(audio.sampleData[1], nullptr);
    EXPECT_EQ(audio.streamingBuffer[1], nullptr);

    // Without a velocity zone for the lane.
    step.mMultiSample = MultiSample(0);
    // The lane's zone comes from GetLaneVelocityZone, which now answers null; both kinds of step
    // must refuse although the multisample has a matching zone.
    osc.holder.mVelocityZone = nullptr;
    EXPECT_FALSE(osc.SampleSequenceReInitialize(&voice, &sub, &audio, 40.0f, step));
    EXPECT_FALSE(osc.SampleSequenceAdjustTrim(&voice, &sub, &audio, 40.0f, MultiSample(0), 0.25f));
}

TEST_F(PcmOscLane, ConstructorRegistersTheOffsetAndTheAlternateSwitch)
{
    EXPECT_EQ(osc.GetFrequencyOffset().GetParameterDescriptor(), &Orvane::ParamDescFreqOffset);
    EXPECT_EQ(osc.GetUseAlternateOffset().GetRawValue(), 0);
    // The base oscillator has no velocity zone to offer for a lane, which is why the fixture uses
    // a subclass that supplies one.
    PcmOsc plain(nullptr);
    EXPECT_EQ(plain.GetLaneVelocityZone(&sub, 1), nullptr);
}
