/*
 * Turns a note into the playback state of one voice lane: which sample zone sounds, how fast it is
 * read, at what gain, and from memory or a stream. InitializeCommon fills the sub-rate and
 * audio-rate parameter blocks and has ProcessPhaseInc compute the first increment; later calls to
 * ProcessPhaseInc follow the lane's pitch. Free undoes what the start acquired, namely the
 * streaming buffer and the PCM reference, and must run before a lane is started again, as
 * SampleSequenceReInitialize does. The oscillator's methods are const: per-note state lives in the
 * two blocks, indexed by lane.
 */
#include "SubRate/Components/PcmOsc/PcmOsc.h"
#include "Bank/PCM/DynamicMultiSampleSetVelocityZone.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Engine/EditTransactionFifo.h"
#include "Object/Context.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Streaming/StreamingManager.h"
#include "Util/PitchUtil.h"
#include "Voice/Voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Orvane
{
namespace
{
constexpr int kPcmUseLoadPriority = 3;
// One semitone in the Q16 pitch format, so cents convert as cents x 65536 / 100 and tenths of
// cents as tenths x 65536 / 1000.
constexpr int32_t kSemitoneQ16 = 65536;

// Casting an out-of-range double to int32_t is undefined, so both ends are tested before the cast.
// NaN fails the first comparison and comes out as the int32 minimum.
int32_t SaturatedInt32(double value)
{
    if(!(value >= (double) std::numeric_limits<int32_t>::min())) // NaN too
        return value > 0.0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    if(value > (double) std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return (int32_t) value;
}

// For sums and products formed in 64 bits, which clamp here instead of wrapping.
int32_t SaturatedInt32(int64_t value)
{
    return (int32_t) std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max());
}
} // namespace

LinearFrequencyParameterDescriptor<10> ParamDescFreqOffset("Jorv Freq Offset", -10.0f, 10.0f, true, true, true);

// Guesses a zone by treating the zones as evenly spread over 128 notes, then walks outward from
// the guess. With 11 zones and note 64 the guess is 10 x 64 / 128 = zone 5. Notes in a gap between
// zones give null.
MultiSampleKeyZoneBase* MultiSampleBase::GetZoneForNote(int note) const
{
    const int count = GetNumKeyZones();
    if(note < 0 || count <= 0)
        return nullptr;
    const int last = count - 1;
    // The product is taken in 64 bits, and the minimum keeps notes of 128 and above on the last
    // zone.
    const int start = std::min(last, (int) (((int64_t) last * note) / 128));
    const auto holds = [this, note](int i) -> MultiSampleKeyZoneBase*
    {
        // Both key bounds are inclusive, and a null zone is passed over.
        MultiSampleKeyZoneBase* zone = GetZone(i);
        return zone != nullptr && zone->GetBottomKey() <= note && note <= zone->GetTopKey() ? zone : nullptr;
    };
    const auto searchDown = [&holds](int from) -> MultiSampleKeyZoneBase*
    {
        for(int i = from; i >= 0; --i)
            if(MultiSampleKeyZoneBase* zone = holds(i))
                return zone;
        return nullptr;
    };
    const auto searchUp = [&holds, last](int from) -> MultiSampleKeyZoneBase*
    {
        for(int i = from; i <= last; ++i)
            if(MultiSampleKeyZoneBase* zone = holds(i))
                return zone;
        return nullptr;
    };

    const MultiSampleKeyZoneBase* guess = GetZone(start);
    // A null zone at the guessed index ends the lookup at once; the neighbours are not tried.
    if(guess == nullptr)
        return nullptr;
    // The guess lies above the note, so lower indices are the likelier place. The other side is
    // still searched, so a zone out of key order is found too.
    if(guess->GetBottomKey() > note)
    {
        MultiSampleKeyZoneBase* zone = searchDown(start - 1);
        return zone != nullptr ? zone : searchUp(start + 1);
    }
    if(guess->GetTopKey() >= note)
        return GetZone(start);
    MultiSampleKeyZoneBase* zone = searchUp(start + 1);
    return zone != nullptr ? zone : searchDown(start - 1);
}

PcmOsc::PcmOsc(ServerObject* parent) : ServerObject("PCM Osc")
{
    if(parent != nullptr)
    {
        Object* self = this;
        parent->AddChildObjects(&self, 1, -1);
    }
    RegisterParameter(mFrequencyOffset, "Frequency Offset", &ParamDescFreqOffset, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mUseAlternateOffset, "Use Alternate Offset", &BoolParameterDescriptor::ModulatableInstance,
                      ParameterValue::Int32(0), Enabled);
}

PcmOsc::~PcmOsc()
{
    PrepareForDestruction();
    if(Object* parent = GetParentObject())
    {
        const int index = parent->GetIndexOfChildObject(this);
        if(index >= 0)
            parent->RemoveChildObject(index, 1, false);
    }
}

// A null holder makes SampleSequenceReInitialize clear the lane and fail, and
// SampleSequenceAdjustTrim leave the gains alone.
const PcmOscVelocityZoneHolder* PcmOsc::GetLaneVelocityZone(const PcmOscSubRateParams*, int) const
{
    return nullptr;
}

// Derives the read increment in Q26 frames, where 67108864 means one source frame per step, then
// adds the frequency offset. The pitch part is cached per lane; the offset is worked out on each
// call.
void PcmOsc::ProcessPhaseInc(const Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio,
                             bool initial) const
{
    const int lane = voice->GetLane();
    const size_t i = (size_t) lane;
    // Read before it is overwritten, to tell at the end whether the increment has changed.
    const int32_t heldIncrement = audio->targetIncrement[lane];
    const float pitch = sub->mPitch[lane];

    // Only mPitch is compared. A change to the pitch offset, zone detune, step offset or
    // fixed-pitch flag therefore takes effect only with a new pitch or with initial set.
    if(pitch == sub->mLastPitch[i] && !initial)
    {
        // The cached value excludes the frequency offset, so adding the offset below does not pile
        // up from call to call.
        audio->targetIncrement[lane] = sub->mIncrement[i];
    }
    else
    {
        // The pitch is taken relative to A4 (69), and mPitchOffset carries 69 minus the original
        // key. Pitch 60 on a zone with original key 60 and no tuning gives -9 + 9 = 0 semitones,
        // the sample's own speed.
        int64_t pitchQ16 = (int64_t) SaturatedInt32((double) (pitch - 69.0f) * 65536.0) + sub->mPitchOffset[i] +
                           sub->mZoneDetune[i] + sub->mStepPitchOffset[i];
        // Cancels the played key: note 72 on original key 60 adds -12 semitones. Whatever mPitch
        // holds beyond the note number still bends the sound.
        if(sub->mFixedPitch[i])
            pitchQ16 += ((int64_t) sub->mOriginalKey[i] - voice->GetNoteNumber()) * kSemitoneQ16;
        const uint32_t scale =
            std::min(PitchUtil::ConvertPitchQ16ToFreqScaleQ24(SaturatedInt32(pitchQ16)), (uint32_t) kMaxFreqScale);
        // Four times a Q24 scale is the Q26 increment.
        const int32_t increment = (int32_t) (scale * 4);
        sub->mLastPitch[i] = pitch;
        sub->mIncrement[i] = increment;
        audio->targetIncrement[lane] = increment;
    }

    // Tenths of a hertz at the zone's original key, whatever the played pitch.
    float offset = 0.0f;
    // With child objects the modulated value is normalized and has to be scaled by the
    // descriptor's magnitude; the raw value is used directly.
    if(mFrequencyOffset.GetNumChildObjects() > 0)
        offset = mFrequencyOffset.GetValueWithModulationsNormalized(voice->GetModulationSourceData(),
                                                                    FloatVectorBase(1.0f))[lane] *
                 (float) mFrequencyOffset.GetIntensityDescriptor()->GetMagnitude();
    else
        offset = (float) mFrequencyOffset.GetRawValue();
    if(offset != 0.0f)
    {
        // 786432 is 12 x 65536, so the power turns semitones into a frequency ratio, and 4400 is
        // 440 Hz in tenths. An offset of 10 (1 Hz) at original key 60, about 261.6 Hz, gives
        // 0.00382, or roughly 256500 in Q26.
        const float hertzRatio =
            offset * std::exp2f((float) sub->mPitchOffset[i] * (1.0f / 786432.0f)) * (1.0f / 4400.0f);
        const int32_t delta = SaturatedInt32((double) hertzRatio * 67108864.0);
        audio->targetIncrement[lane] = SaturatedInt32((int64_t) audio->targetIncrement[lane] + delta);
    }

    // The DSP keeps its running increment on a cleared mask: a changed increment must be handed over explicitly.
    audio->mIncrementUpdateMask()[lane] = !initial && audio->targetIncrement[lane] != heldIncrement ? -1 : 0;
}

// Fills both blocks for a new note, and returns false when the lane cannot play. The lane may then
// be partly written, so the caller must not play it.
bool PcmOsc::InitializeCommon(Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio, float note,
                              float gain, const MultiSampleBase* multiSample,
                              const MultiSampleSetVelocityZoneBase* velocityZone,
                              const PcmOscInitOverrides* overrides) const
{
    const int lane = voice->GetLane();
    const size_t i = (size_t) lane;
    Context* context = voice->GetContext();

    // 1. The key that selects the zone.
    sub->mPcmReferenced[i] = false;
    // Floor rather than truncation, so that a note just below zero becomes -1 and is rejected
    // instead of selecting key 0.
    const float noteFloor = std::floor(note);
    int key = (int) noteFloor;
    if(overrides != nullptr)
    {
        // The shift is in semitones and may be fractional: note 60.7 with one octave up, transpose
        // -2 and 50 cents gives 60 + 10.5, which truncates to key 70. mSampleSelectOffset moves
        // only this choice of zone, not the pitch.
        const float shift =
            (overrides->mOctave * 12.0f + overrides->mTranspose) + (float) ((double) overrides->mTuneCents / 100.0);
        key = (int) (noteFloor + shift + overrides->mSampleSelectOffset);
    }

    // 2. Zone and sample.
    if(multiSample == nullptr || velocityZone == nullptr || key < 0)
        return false;
    const MultiSampleKeyZoneBase* zone = multiSample->GetZoneForNote(key);
    if(zone == nullptr)
        return false;
    SampleBase* sample = zone->GetSample();
    if(sample == nullptr)
        return false;

    // 3. Data source.
    SampleDataSourceBase* source = sample->GetMutableSampleDataSource();
    if(source == nullptr)
        return false;
    sub->mSampleDataSource[i] = source;
    audio->bytesPerSample[lane] = source->GetSampleSizeBytes();
    const bool compressed = source->GetCompressionType() == SampleDataSourceBase::MuLaw;
    audio->compressed[lane] = compressed ? 1 : 0;

    // 4. Pitch offset: base pitch, zone tune (tenths of cents), and the original key moved to A4.
    sub->mPitchOffset[i] =
        SaturatedInt32((int64_t) source->GetBasePitch() + (int64_t) zone->GetTuneTenthsOfCents() * kSemitoneQ16 / 1000 -
                       (int64_t) zone->GetOriginalKey() * kSemitoneQ16 + 69 * kSemitoneQ16);
    sub->mOriginalKey[i] = (int8_t) zone->GetOriginalKey();

    // 5. Fixed pitch.
    bool fixedPitch = zone->GetFixedPitch();
    if(overrides != nullptr)
    {
        // Any other selection leaves the zone's own flag in force.
        if(overrides->mFixedPitchSelect == PcmOscInitOverrides::FixedPitchOn ||
           overrides->mFixedPitchSelect == PcmOscInitOverrides::FixedPitchOnPlusPitchLane)
            fixedPitch = true;
        else if(overrides->mFixedPitchSelect == PcmOscInitOverrides::FixedPitchOff)
            fixedPitch = false;
    }
    sub->mFixedPitch[i] = fixedPitch;

    // 6.-7. Detune and the first increment.
    sub->mZoneDetune[i] = SaturatedInt32((int64_t) velocityZone->GetDetuneCents() * kSemitoneQ16 / 100);
    // Needs the pitch offset, original key, fixed-pitch flag, detune and step offset in place.
    // Passing initial skips the cached pitch of the lane's previous note and leaves the update
    // mask clear.
    ProcessPhaseInc(voice, sub, audio, true);
    audio->initialIncrement[lane] = audio->targetIncrement[lane];

    // 8. Direction and start offset kind.
    if(sample->GetAlwaysReverse())
        return false;
    // The kind selects both the start frame and, further down, the decoder's start state; the two
    // must come from the same kind or compressed data would decode from the wrong history.
    int kind = 0;
    if(overrides != nullptr)
    {
        if(overrides->mReverse || velocityZone->IsReverseOneShot())
            return false;
        kind = overrides->mStartOffset;
    }
    else
    {
        if(velocityZone->IsReverseOneShot())
            return false;
        const bool alternate =
            mUseAlternateOffset.GetValueWithModulationsInteger(voice->GetModulationSourceData())[lane] != 0;
        kind = alternate ? velocityZone->GetAlternateSampleStartOffset() : velocityZone->GetSampleStartOffset();
    }

    // 9. The played range.
    const int64_t start = sample->GetStartOffsetSampleFrames(kind);
    // The end is the last frame played, not one past it. Start 100 and end 199 are 100 frames,
    // which fit in memory when framesInMemory is at least 100, hence the strict comparison with
    // end - start below.
    const int64_t end = sample->GetEndOffsetSampleFrames();
    const int64_t loopStart = sample->GetLoopStartOffsetSampleFrames();
    const bool oneShot = sample->GetOneShot();
    if(!source->IsDataLoadedForStartOffset(start, false))
        return false;

    // 10.-11. Loop and data in memory.
    audio->loopLengthFrames[lane] = oneShot ? 0 : SaturatedInt32(end - loopStart + 1);
    // Counted from the first played frame, as the audio side counts: start 100, loop start 500 and
    // end 899 give loop start 400, loop length 400 and end frame 799.
    audio->loopStartFrame[lane] = SaturatedInt32(loopStart - start);
    // Free uses this frame and the direction to find the same start cache again.
    sub->mStartFrame[i] = SaturatedInt32(start);
    sub->mReverse[i] = false;
    SampleStartCache* cache = source->GetStartCacheContainingStartOffsetSampleFrames(start, false);
    int32_t framesInMemory = 0;
    audio->sampleData[lane] = source->GetSampleDataForStartOffsetImpl(cache, start, framesInMemory);
    audio->framesAvailable[lane] = framesInMemory;

    // 12. Streaming when the range reaches beyond the data in memory.
    if(end - start < framesInMemory)
    {
        audio->streamingBuffer[lane] = nullptr;
    }
    else
    {
        // The stream continues at the first frame after those in memory. Without a context or a
        // buffer the note fails, since it would run out of data.
        StreamingBuffer* buffer = context != nullptr
                                      ? context->GetStreamingManager().PrepareBuffer(
                                            source, SaturatedInt32(start + framesInMemory), SaturatedInt32(end),
                                            !oneShot, SaturatedInt32(loopStart), false)
                                      : nullptr;
        audio->streamingBuffer[lane] = buffer;
        if(buffer == nullptr)
            return false;
        sub->mStreamPosition[i] = 0;
    }

    // 13.-14.
    sub->mStartTick[i] = context != nullptr ? context->GetCurrentSubrateTick() : 0;
    audio->endFrame[lane] = SaturatedInt32(end - start);
    // Ratio applied for the loop's own tuning, brought from Q24 to float: 12000 tenths of cents is
    // an octave, 2.0.
    audio->loopPitchFactor[lane] = oneShot ? 1.0f
                                           : (float) PitchUtil::ConvertPitchQ16ToFreqScaleQ24(SaturatedInt32(
                                                 (int64_t) sample->GetLoopTuneTenthsOfCents() * kSemitoneQ16 / 1000)) *
                                                 (1.0f / 16777216.0f);
    audio->oneShot[lane] = oneShot ? 1 : 0;

    // 15. Gains.
    const FloatVectorBase levels =
        FloatVectorBase(gain) * velocityZone->CalcLevelCoeff(sub->mVelocity[i], zone->GetRelativeLevel());
    audio->gainLeft[lane] = levels[0];

    // 16. Channel mode.
    int muLawChannels = 2;
    bool trueStereo = false;
    if(source->GetNumChannels() == 1)
    {
        audio->channelSelect[lane] = 0;
        audio->gainRight[lane] = 0.0f;
        muLawChannels = 1;
    }
    else
    {
        // Zero in the zone means no choice of its own, so the override or the velocity zone
        // decides. If that is zero too, both channels play, each with its own level.
        int channelSelect = zone->GetChannelSelect();
        if(channelSelect == 0)
            channelSelect =
                overrides != nullptr ? overrides->mChannelSelect : velocityZone->GetReferenceChannelSelect();
        audio->channelSelect[lane] = channelSelect;
        trueStereo = channelSelect == 0;
        audio->gainRight[lane] = trueStereo ? levels[1] : audio->gainLeft[lane];
    }
    // ApplyGainScaling reads the stereo, compressed and channelSelect entries, so they are all set
    // before it is called.
    audio->stereo[lane] = trueStereo ? 1 : 0;
    sub->mStereo[i] = trueStereo ? 1 : 0;

    // 17. The decoder's start state, channel by channel.
    if(compressed)
    {
        PcmOscAudioRateParams::MuLawLaneParams& mulaw = audio->muLawParams[lane];
        // A source with more than one channel gets both decoder states even when a single channel
        // is selected.
        for(int channel = 0; channel < muLawChannels; ++channel)
        {
            source->GetMuLawCoefficients(channel, mulaw.coefficients.coefficientA[channel],
                                         mulaw.coefficients.coefficientB[channel]);
            sample->GetStartOffsetMuLawDecompressorState(kind, channel, mulaw.y1[channel], mulaw.y2[channel]);
        }
    }

    // 18.
    ApplyGainScaling(*source, sample->GetBoost12dB(), audio, lane);

    // 19. The PCM reference, taken off the sub-rate thread.
    const bool referenced = velocityZone->ManagesPcmReferenceCounts();
    // Set only after the last failing return, so a failed start leaves no reference for Free to
    // release.
    sub->mPcmReferenced[i] = referenced;
    if(referenced && context != nullptr && cache != nullptr)
        context->GetEditTransactionFifo()->AddWriteTransaction(
            nullptr, [cache, context] { cache->UsePcm(context, kPcmUseLoadPriority, nullptr); });
    return true;
}

// Multiplies the gains in place, so it must run exactly once after they have been freshly set.
void PcmOsc::ApplyGainScaling(const SampleDataSourceBase& source, bool boost, PcmOscAudioRateParams* audio,
                              int lane) const
{
    // A factor of 4 is about 12 dB. It replaces the normalization factors, for compressed sources
    // too.
    if(boost)
    {
        audio->gainLeft[lane] *= 4.0f;
        audio->gainRight[lane] *= 4.0f;
        return;
    }
    if(audio->compressed[lane] == 0)
        return;
    if(audio->stereo[lane] != 0)
    {
        audio->gainLeft[lane] *= source.GetNormalizationFactor(0);
        audio->gainRight[lane] *= source.GetNormalizationFactor(1);
        return;
    }
    // Selection 2 takes the second channel's factor, any other the first's; both outputs then
    // share one gain.
    audio->gainLeft[lane] *= source.GetNormalizationFactor(audio->channelSelect[lane] == 2 ? 1 : 0);
    audio->gainRight[lane] = audio->gainLeft[lane];
}

void PcmOsc::Free(Context* context, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio, int lane) const
{
    const size_t i = (size_t) lane;
    SampleDataSourceBase* source = sub->mSampleDataSource[i];
    // mPcmReferenced tells whether the start queued a UsePcm that this ReleasePcm has to balance.
    if(source != nullptr && sub->mPcmReferenced[i] && context != nullptr)
    {
        // Two pointers fit the edit's function without a heap block: nothing allocates on this thread.
        if(SampleStartCache* cache =
               source->GetStartCacheContainingStartOffsetSampleFrames(sub->mStartFrame[i], sub->mReverse[i]))
            context->GetEditTransactionFifo()->AddWriteTransaction(
                nullptr, [cache, context] { cache->ReleasePcm(context, false); });
    }
    // With the source cleared, a second Free of the lane skips the release, although
    // mPcmReferenced keeps its value.
    sub->mSampleDataSource[i] = nullptr;
    if(StreamingBuffer* buffer = audio->streamingBuffer[lane])
    {
        if(context != nullptr)
            context->GetStreamingManager().FreeBuffer(buffer);
        audio->streamingBuffer[lane] = nullptr;
    }
}

bool PcmOsc::SampleSequenceReInitialize(Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio,
                                        float note, const PcmOscInitOverrides& overrides) const
{
    const int lane = voice->GetLane();
    // Comes first because InitializeCommon overwrites the source, start frame and buffer pointer
    // that Free needs.
    Free(voice->GetContext(), sub, audio, lane);

    const float offset =
        (float) ((double) (overrides.mOctave * 12.0f + overrides.mTranspose) + (double) overrides.mTuneCents / 100.0);
    // Set before InitializeCommon, whose first increment includes it. One octave up, transpose -5
    // and 50 cents is 7.5 semitones, stored as 491520.
    sub->mStepPitchOffset[(size_t) lane] = SaturatedInt32((double) offset * 65536.0);

    const PcmOscVelocityZoneHolder* holder = GetLaneVelocityZone(sub, lane);
    if(holder != nullptr && InitializeCommon(voice, sub, audio, note, overrides.mLevel, overrides.mMultiSample,
                                             holder->mVelocityZone, &overrides))
        return true;

    // No buffer is lost by clearing the pointer: InitializeCommon has no failing return after it
    // obtains one.
    sub->mSampleDataSource[(size_t) lane] = nullptr;
    audio->streamingBuffer[lane] = nullptr;
    audio->sampleData[lane] = nullptr;
    return false;
}

// Recomputes only the gains of a sounding lane, leaving its position, pitch and decoder alone.
// Every check comes before the first write, so false means the gains are unchanged. It relies on
// the channel selection and flags set by InitializeCommon.
bool PcmOsc::SampleSequenceAdjustTrim(Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio, float note,
                                      const MultiSampleBase* multiSample, float level) const
{
    const int lane = voice->GetLane();
    const PcmOscVelocityZoneHolder* holder = GetLaneVelocityZone(sub, lane);
    if(holder == nullptr || holder->mVelocityZone == nullptr || multiSample == nullptr)
        return false;
    const MultiSampleKeyZoneBase* zone = multiSample->GetZoneForNote((int) std::floor(note));
    if(zone == nullptr)
        return false;
    SampleBase* sample = zone->GetSample();
    if(sample == nullptr || sample->GetMutableSampleDataSource() == nullptr)
        return false;
    const SampleDataSourceBase& source = *sample->GetMutableSampleDataSource();

    const FloatVectorBase levels =
        FloatVectorBase(level) *
        holder->mVelocityZone->CalcLevelCoeff(sub->mVelocity[(size_t) lane], zone->GetRelativeLevel());
    audio->gainLeft[lane] = levels[0];
    // For a one-channel source the right gain is not reset here: it is still zero from the start
    // of the note, or ApplyGainScaling copies the left gain into it.
    if(source.GetNumChannels() != 1)
        audio->gainRight[lane] = audio->channelSelect[lane] != 0 ? audio->gainLeft[lane] : levels[1];
    ApplyGainScaling(source, sample->GetBoost12dB(), audio, lane);
    return true;
}
} // namespace Orvane
