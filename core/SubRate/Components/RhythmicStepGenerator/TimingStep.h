#pragma once
#include "Object/DynamicSizeObjectGroup.h"
#include "Object/StorableServerObject.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorDurationParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

namespace Orvane
{
class ModulationSourceData;
class TimingLane;

/** One step of a timing lane: whether it plays a note, rests or holds as a gate, how long it lasts (a time in
    sub-rate intervals in TIME mode, a note length times a multiplier in TEMPO mode), how long the crossfade into the
    next step is and the shapes of its fades. Its "Duration Time" uses the owning generator's step-time descriptor.

    Threads: parameters, enablement and storage on the editing thread; the sub-rate thread reads the values. */
class TimingStep : public StorableServerObject<VelkProtocolMessage::TimingStep, RhythmicStepGeneratorStepBase, false>
{
public:
    enum StepType
    {
        StepTypeNote = 0,
        StepTypeRest = 1,
        StepTypeGate = 2,
    };

    /** name is static; lane (may be null) gives the step-time descriptor and the modes. */
    explicit TimingStep(const char* name, TimingLane* lane = nullptr);
    ~TimingStep() override;

    /** Sets the owning lane again (after a recall); "Duration Time" takes the lane's step-time descriptor. */
    void SetOwningLane(TimingLane* lane);
    TimingLane* GetOwningLane() const { return mLane; }

    /** Nothing without a lane. Duration settings by the lane's "Mode"; with "XFade Type" 1 ("Time") the crossfade
        time, otherwise the crossfade note settings. Leaves the fade shapes alone. */
    void UpdateTimeTempoParamEnables();
    /** "Duration Note" and its multiplier exactly in TEMPO mode (1), "Duration Time" exactly in TIME mode (0). */
    void OnStepGenModeChanged(int mode);
    /** Crossfade note settings for type 2, crossfade time for type 1, the fade shapes for any type but 0. */
    void OnCrossfadeTypeChanged(int type);

    /** "Duration Time" with its modulations for the voice: a count of sub-rate intervals. Sub-rate safe. */
    int GetStepTimeInSubrateIntervals(const ModulationSourceData* data, int voice) const;
    /** "XFade Duration Time" with its modulations for the voice, in sub-rate intervals. Sub-rate safe. */
    int GetCrossfadeTimeInSubrateIntervals(const ModulationSourceData* data, int voice) const;
    /** "Duration Note Multiplier" x the clocks of "Duration Note", both with modulations, in single precision. */
    float GetStepLengthInClocks(const ModulationSourceData* data, int voice) const;
    /** "XFade Duration Note Multiplier" x the clocks of "XFade Duration Note", with modulations. */
    float GetCrossfadeLengthInClocks(const ModulationSourceData* data, int voice) const;
    /** "Fade-in Shape" and "Fade-out Shape" with their modulations for the voice (-100 to 100). */
    int GetFadeInShapeValue(const ModulationSourceData* data, int voice) const;
    int GetFadeOutShapeValue(const ModulationSourceData* data, int voice) const;
    int GetStepType() const { return mStepType.GetRawValue(); }

    /** Stored defaults when the object model keeps some, else the built-in ones (modulations deleted). True. */
    bool RecallDefaultSettings() override;
    /** step_type as the raw value (Gate as 2); the time parameters as seconds. */
    void Store(VelkProtocolMessage::TimingStep& message) const override;
    /** The older millisecond fields win over the seconds fields; "Probability" only from a message that is not the
        default instance and has it. */
    void Recall(const VelkProtocolMessage::TimingStep& message) override;

    IntParameter& GetStepTypeParameter() { return mStepType; }
    IntParameter& GetDurationNote() { return mDurationNote; }
    IntParameter& GetDurationNoteMultiplier() { return mDurationNoteMultiplier; }
    IntParameter& GetDurationTime() { return mDurationTime; }
    IntParameter& GetCrossfadeDurationNote() { return mCrossfadeDurationNote; }
    IntParameter& GetCrossfadeDurationNoteMultiplier() { return mCrossfadeDurationNoteMultiplier; }
    IntParameter& GetCrossfadeDurationTime() { return mCrossfadeDurationTime; }
    IntParameter& GetFadeInShape() { return mFadeInShape; }
    IntParameter& GetFadeOutShape() { return mFadeOutShape; }

    static FixedStringListParameterDescriptor sStepTypesDescriptor;                     // "Step Types"
    static RhythmicStepGeneratorDurationParameterDescriptor sDurationSecondsDescriptor; // "Duration seconds"

private:
    const RhythmicStepGeneratorDurationParameterDescriptor& StepTimeDescriptor() const;
    int MillisecondsToUnits(int milliseconds) const;

    TimingLane* mLane;
    IntParameter mStepType;
    IntParameter mDurationNote;
    IntParameter mDurationNoteMultiplier;
    IntParameter mDurationTime;
    IntParameter mCrossfadeDurationNote;
    IntParameter mCrossfadeDurationNoteMultiplier;
    IntParameter mCrossfadeDurationTime;
    IntParameter mFadeInShape;
    IntParameter mFadeOutShape;
};

/** The steps of a timing lane, at most 64, named by their index; each is built with the list's lane. */
class TimingStepList : public DynamicSizeObjectGroup<TimingStep, 64>, public SequenceControlledStepList
{
public:
    explicit TimingStepList(const char* name) : DynamicSizeObjectGroup(name) {}
    Object* GetDynamicSizedGroupObject() const override { return const_cast<TimingStepList*>(this); }
    Object* ConstructChildObject(int index) override;

    void SetOwningLane(TimingLane* lane) { mLane = lane; }
    TimingLane* GetOwningLane() const { return mLane; }

private:
    TimingLane* mLane = nullptr;
};
} // namespace Orvane
