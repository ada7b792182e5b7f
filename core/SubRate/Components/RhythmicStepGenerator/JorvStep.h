#pragma once
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/StartOffsetParameterDescriptor.h"
#include "DynamicMemory/PoolObject.h"
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/CentsParameterDescriptor.h"
#include "Parameter/Descriptors/MultiSampleSelectorParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "Parameter/ValueParameters.h"
#include "SubRate/Components/PitchMod/PitchModParamDescriptors.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Orvane
{
class Context;
class ModulationSourceData;
class MultiSampleBase;

/** "Jorv Step Tune": -99 to 99 cents, "+" before positive values, stored as the float cents. */
extern CentsParameterDescriptorTemplate<1> ParamDescJorvStepTune;
/** "Pitch Transpose" of a sample step: -12 to 12 semitones, "+" before positive values, stored as the integer. */
extern TransposeSemitonesParameterDescriptor ParamDescJorvTranspose;

extern const char* const FixedPitchSelectNames[4];

/** "Fixed Pitch Select": "Original", "Off", "On", "On + Pitch Lane", stored as the schema's FixedPitchSelect. */
class ParameterDescriptorFixedPitchSelect : public FixedStringListParameterDescriptor
{
public:
    enum Value : int
    {
        Original = 0,
        Off = 1,
        On = 2,
        OnPlusPitchLane = 3,
    };
    using StorageConverter = TableMappingStorageConverter<int, int, 4, 0>;

    ParameterDescriptorFixedPitchSelect();

    static const StorageConverter sStorageConverter;
};
extern const ParameterDescriptorFixedPitchSelect sParamDescFixedPitchSelect;

/** One step of a sample lane: the multisample of a loaded sample bank it plays (by UUID), and how: channel, start
    offset, reverse one-shot, octave, transpose, tune, trim and fixed pitch. It keeps the multisample it resolved
    from the context's sample-bank registry and, in a sounding patch, holds the PCM its start choice needs.

    Threads: edits, storage and the PCM operations on control threads, under `mutex` (recursive, so the child
    notifications can resolve and complete while holding it); the resolved multisample, the use count, manage PCM
    and recalling change only under it. The sample lane reads the resolved multisample (an atomic word) and the
    parameters on the sub-rate thread without the lock. The step listens to the registry: when the bank holding its
    multisample is about to be deleted, it lets go of the bank's PCM and, in a sub-rate transaction it waits for,
    of the multisample, and stays unresolved until the next edit or recall. */
class JorvStep : public StorableServerObject<VelkProtocolMessage::JorvStep, RhythmicStepGeneratorStepBase, false>,
                 public SampleBankManager::Listener
{
public:
    explicit JorvStep(const char* name);
    ~JorvStep() override;

    void Store(VelkProtocolMessage::JorvStep& message) const override;
    void Recall(const VelkProtocolMessage::JorvStep& message) override;

    /** Resolves the multisample of "MultiSample" from the registry (none when no loaded bank holds it). */
    void BeginUpdateMultiSampleSelection();
    /** Adapts the other parameters to the resolved multisample and, in a sounding patch with an instrument track,
        takes its PCM. */
    void CompleteUpdateMultiSampleSelection();
    /** Takes the PCM of every zone for the current start choice, when a multisample is resolved and its bank does
        not preload its cache. */
    void UsePcmForMultiSample(PoolObject::LoadStatusListener* listener);
    /** Gives back what one use took for the start choice then in force; nothing without a use. */
    void ReleasePcmForMultiSample(int startOffset, bool reverse, bool force);
    /** Hints the PCM of every zone for the current start choice. */
    void SuggestMultiSample();

    // "MultiSample", "Start Offset" and "Reverse One-Shot" keep the resolution and the PCM in step.
    void HandleChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;
    void HandleChildValueSuggested(Object* child, ParameterValue& value) override;

    void SampleBankWillBeDeleted(SampleBankManager* registry, const Poco::UUID& collection) override;
    void SampleBankDeleted(SampleBankManager*, const Poco::UUID&) override {}

    /** The resolved multisample or null; any thread. */
    MultiSampleBase* GetResolvedMultiSample() const { return mResolvedMultiSample.load(std::memory_order_acquire); }
    int GetPcmUseCount() const;
    bool ManagesPcm() const;
    /** "Trim" with its modulations for the voice (0 to 3) as a linear gain. Sub-rate thread. */
    float GetTrimLevel(const ModulationSourceData* data, int voice) const;

    UuidParameter& GetMultiSample() { return mMultiSample; }
    IntParameter& GetChannelSelect() { return mChannelSelect; }
    const IntParameter& GetChannelSelect() const { return mChannelSelect; }
    IntParameter& GetStartOffset() { return mStartOffset; }
    const IntParameter& GetStartOffset() const { return mStartOffset; }
    BoolParameter& GetReverseOneShot() { return mReverseOneShot; }
    const BoolParameter& GetReverseOneShot() const { return mReverseOneShot; }
    IntParameter& GetOctave() { return mOctave; }
    const IntParameter& GetOctave() const { return mOctave; }
    IntParameter& GetTranspose() { return mTranspose; }
    const IntParameter& GetTranspose() const { return mTranspose; }
    IntParameter& GetTune() { return mTune; }
    const IntParameter& GetTune() const { return mTune; }
    IntParameter& GetTrim() { return mTrim; }
    ReadOnlyBoolParameter& GetHasReverseSample() { return mHasReverseSample; }
    IntParameter& GetFixedPitch() { return mFixedPitch; }
    const IntParameter& GetFixedPitch() const { return mFixedPitch; }
    const StartOffsetParameterDescriptor& GetStartOffsetDescriptor() const { return mStartOffsetDescriptor; }

private:
    bool IsWatched(const Object* child) const;
    /** The context's registry, which the step then listens to; null without a context. With mutex held. */
    SampleBankManager* AccessBankRegistry();
    /** The context the PCM is taken in: the step's, or the one it resolved in once it has left its tree. */
    Context* GetPcmContext() const;
    /** Releases while uses remain. With mutex held. */
    void ReleaseAllPcm(int startOffset, bool reverse, bool force);
    /** No multisample, and the start-offset descriptor told so. With mutex held. */
    void ForgetMultiSample();

    MultiSampleSelectorParameterDescriptor mMultiSampleDescriptor{this};
    StartOffsetParameterDescriptor mStartOffsetDescriptor{"MultiSample Set Velocity Zone Start Offset"};

    UuidParameter mMultiSample;
    IntParameter mChannelSelect;
    IntParameter mStartOffset;
    BoolParameter mReverseOneShot;
    IntParameter mOctave;
    IntParameter mTranspose;
    IntParameter mTune;
    IntParameter mTrim;
    ReadOnlyBoolParameter mHasReverseSample;
    IntParameter mFixedPitch;

    mutable std::recursive_mutex mutex;
    std::atomic<MultiSampleBase*> mResolvedMultiSample{nullptr}; // written under mutex
    int mPcmUseCount = 0;                                        // guarded by mutex
    bool mManagePcm = false;                                     // guarded by mutex
    bool mRecalling = false;                                     // guarded by mutex
    uint32_t mResolvedBankKey = 0;              // guarded by mutex: the registry key the multisample came from
    SampleBankManager* mBankRegistry = nullptr; // guarded by mutex: the registry listened to, once known
    Context* mRegistryContext = nullptr;        // guarded by mutex: the context of that registry
};
} // namespace Orvane
