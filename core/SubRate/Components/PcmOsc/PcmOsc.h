#pragma once
#include "Object/ServerObject.h"
#include "Parameter/Descriptors/LinearFrequencyParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/PcmOsc/PcmOscAudioRateParams.h"

#include <array>
#include <cstdint>

namespace Orvane
{
class Context;
class MultiSampleBase;
class MultiSampleSetVelocityZoneBase;
class SampleDataSourceBase;
class Voice;

/** The sub-rate state of a PCM oscillator for the four lanes of a voice vector. */
struct PcmOscSubRateParams
{
    /** Set by the owner: eight floats, the modulated pitch of the four lanes in semitones (69 = A4), then their pitch
        slopes (as VoicePitchModSubRateParams holds them). */
    const float* mPitch = nullptr;
    std::array<float, 4> mLastPitch{};     // pitch for which the increment was last computed
    std::array<int32_t, 4> mPitchOffset{}; // Q16 semitones: base pitch + zone tune + 69 - original key
    std::array<int32_t, 4> mIncrement{};   // Q26, without the frequency offset
    std::array<int8_t, 4> mVelocity{};     // written by the voice
    std::array<int32_t, 4> mStereo{};      // 1 while both channels of a stereo sample play
    std::array<SampleDataSourceBase*, 4> mSampleDataSource{}; // null while the lane is free
    std::array<int32_t, 4> mStartFrame{};
    std::array<int64_t, 4> mStreamPosition{};
    std::array<int8_t, 4> mOriginalKey{};
    std::array<bool, 4> mReverse{};
    std::array<bool, 4> mFixedPitch{};
    std::array<bool, 4> mPcmReferenced{};
    std::array<int32_t, 4> mZoneDetune{};      // Q16 semitones
    std::array<int32_t, 4> mStepPitchOffset{}; // Q16 semitones, of a sample-lane step
    std::array<uint32_t, 4> mStartTick{};
};

/** What a sample-lane step changes of a lane's initialisation. */
struct PcmOscInitOverrides
{
    enum FixedPitchSelect : int32_t
    {
        FixedPitchOriginal = 0, // the zone decides
        FixedPitchOff = 1,
        FixedPitchOn = 2,
        FixedPitchOnPlusPitchLane = 3,
    };

    const MultiSampleBase* mMultiSample = nullptr;
    int32_t mStartOffset = 0; // start offset kind
    bool mReverse = false;
    float mOctave = 0.0f;
    float mTranspose = 0.0f; // semitones
    float mTuneCents = 0.0f;
    float mLevel = 1.0f;              // linear; 0 for a rest
    float mSampleSelectOffset = 0.0f; // semitones added to the key for zone selection only
    uint8_t mChannelSelect = 0;       // 0 original, 1 left, 2 right
    FixedPitchSelect mFixedPitchSelect = FixedPitchOriginal;
};

/** What a concrete oscillator answers for a lane: the velocity zone the lane plays. */
struct PcmOscVelocityZoneHolder
{
    MultiSampleSetVelocityZoneBase* mVelocityZone = nullptr;
};

/** "Jorv Freq Offset": -10.0 ... +10.0 Hz in tenths, decimal text with "+", stored as hertz, modulatable and
    smoothed, with an exponential taper. */
extern LinearFrequencyParameterDescriptor<10> ParamDescFreqOffset;

/** The control-rate half of the sample-playback oscillator: per lane it picks the key zone of a multisample for the
    note, fills the lane's entries of the PCM DSP's block (data, loop, gains, channel mode, decoder state), turns the
    lane's pitch into a phase increment once per tick, and takes and gives back the PCM references and streaming
    buffers that keep the data available.

    Threads: constructed and edited on control threads; the lane operations on the sub-rate thread, without locks;
    PCM references are taken and released through the context's edit-transaction queue. */
class PcmOsc : public ServerObject
{
public:
    static constexpr int32_t kMaxFreqScale = 0x0FFFFFFF; // Q24; increments stay below 16 frames per frame

    /** Appended to parent (when given) as "PCM Osc"; registers "Frequency Offset" (0) and "Use Alternate Offset"
        (off). */
    explicit PcmOsc(ServerObject* parent);
    ~PcmOsc() override;

    /** Sets the voice's lane up to play the note; false leaves it unplayable. velocityZone is required. */
    bool InitializeCommon(Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio, float note, float gain,
                          const MultiSampleBase* multiSample, const MultiSampleSetVelocityZoneBase* velocityZone,
                          const PcmOscInitOverrides* overrides) const;
    /** Frees the lane and sets it up again from the step's overrides; on failure the lane's source, buffer and data
        are null. */
    bool SampleSequenceReInitialize(Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio, float note,
                                    const PcmOscInitOverrides& overrides) const;
    /** Recomputes the lane's gains only; false without a velocity zone, multisample, zone or sample. */
    bool SampleSequenceAdjustTrim(Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio, float note,
                                  const MultiSampleBase* multiSample, float level) const;
    /** Queues the release of the lane's PCM reference, returns its streaming buffer and clears its source. */
    void Free(Context* context, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio, int lane) const;
    /** The lane's increment from its pitch (and frequency offset); the update mask is set exactly when a later
        tick changes the increment the block holds. */
    void ProcessPhaseInc(const Voice* voice, PcmOscSubRateParams* sub, PcmOscAudioRateParams* audio,
                         bool initial) const;

    /** The velocity zone the lane plays; null here, supplied by the concrete oscillator. */
    virtual const PcmOscVelocityZoneHolder* GetLaneVelocityZone(const PcmOscSubRateParams* sub, int lane) const;

    IntParameter& GetFrequencyOffset() { return mFrequencyOffset; }
    BoolParameter& GetUseAlternateOffset() { return mUseAlternateOffset; }

protected:
    IntParameter mFrequencyOffset;     // tenths of a hertz
    BoolParameter mUseAlternateOffset; // non-zero: the velocity zone's alternate start offset

private:
    void ApplyGainScaling(const SampleDataSourceBase& source, bool boost, PcmOscAudioRateParams* audio, int lane) const;
};
} // namespace Orvane
