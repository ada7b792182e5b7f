#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/LaneSequencePositionData.h"
#include "SubRate/Components/RhythmicStepGenerator/LoopCountParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlStepIndex.h"

#include <atomic>

namespace Orvane
{
class ModulationSourceData;
class RhythmicStepGeneratorStepListMapPool;
class SequenceControlledStepList;
struct RhythmicStepGeneratorSubRateParams;

/** How a lane of a rhythmic step generator walks its step list: start and end step, a loop region with its type and
    repeat count, random reordering, note-on advance and a solo step. The walk of each voice is kept in the
    generator's state (the position record of this control's lane index); the control keeps only the pre-start
    position that note-on advance shares between all voices.

    Threads: parameters, storage and the association on the editing thread. The stepping operations run on the
    sub-rate thread for one voice (0 ... 3) of a voice vector; they read each parameter once per call without a lock
    and use the context's step-order map pool. The reset flag is atomic. */
class SequenceControl : public StorableServerObject<VelkProtocolMessage::SequenceControlParams, ServerObject, false>
{
public:
    enum LoopType
    {
        LoopForward = 0,
        LoopBackwardForward = 1,
        LoopBackward = 2,
    };

    static FixedStringListParameterDescriptor sLoopTypesDescriptor; // "Loop Types"
    static LoopCountParameterDescriptor sLoopRepeatDescriptor;      // "Loop Repeat", 0 ("Off") to 101 ("Inf")
    static IntegerParameterDescriptor sSoloStepIndexDescriptor;     // "Solo Step Index", -1 to 64
    static constexpr int kEndlessLoopRepeatCount = 101;

    /** name is static. laneIndex is the index of the position record (0 to 5 value lanes, 6 the master, 7 the
        timing lane); fixedRange for the master's control, loopOnly as the generator's flag. */
    SequenceControl(const char* name, int laneIndex, bool fixedRange, bool loopOnly);
    ~SequenceControl() override;

    /** Makes the list's group the group of the step indices (Start and End Step only unless loop-only). */
    void AssociateStepList(SequenceControlledStepList* stepList);
    SequenceControlledStepList* GetStepList() const { return mStepList; }

    // Stepping, on the sub-rate thread. data may be null (no modulations).

    /** Note-on advance bookkeeping, once per note-on before the lanes start. */
    void PreStartPrep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** The step a voice starts on; mapped through the random map when mapIndex is given. */
    int GetStartStepIndex(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                          int* mapIndex = nullptr, bool ignoreNoteOnAdvance = false, int* unmappedStartOut = nullptr,
                          int* endOut = nullptr);
    /** Advances the position by one step and returns the (mapped, with mapIndex) step. */
    int GetNextStepIndex(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                         LaneSequencePositionData* position, int* mapIndex);
    /** The step that would follow currentStep, changing nothing but a missing map entry (acquired through
        MappedStepListIndex). */
    int GetLookAheadOneStepIndex(int currentStep, const ModulationSourceData* data, int voice,
                                 RhythmicStepGeneratorSubRateParams* params, int* mapIndex,
                                 const LaneSequencePositionData* position);
    int GetLoopStartStepIndex(const ModulationSourceData* data, int voice) const;
    /** Whether the position has come back to step in its count-th pass of the loop region. */
    bool HasLoopedBackToStep(int step, int count, LaneSequencePositionData* position, const ModulationSourceData* data,
                             int voice) const;
    /** The step through the lane's random map (acquiring or reshuffling the entry as needed). */
    int MappedStepListIndex(int step, const ModulationSourceData* data, int voice,
                            RhythmicStepGeneratorSubRateParams* params, int* mapIndex);
    /** The same look-up without acquiring or reshuffling anything. */
    int MappedStepListIndexLookupOnly(int step, const ModulationSourceData* data, int voice, int mapIndex,
                                      const RhythmicStepGeneratorSubRateParams* params) const;
    /** "Solo Step Index" limited to the last step; -1 for none. */
    int GetSoloStepIndex() const;
    /** Repeats to play, as a position loads them from "Loop Repeat Count": 0 ... 100, or endless. */
    int GetLoopsRemainingForVoice(const ModulationSourceData* data, int voice) const;
    /** The number of steps: the step list's, else from the step indices. */
    int GetNumSteps() const;

    /** Makes the next note-on start from the start step again. Any thread. */
    void RaiseResetFlag() { mResetFlag.store(true); }
    bool IsResetFlagRaised() const { return mResetFlag.load(); }
    /** The position that note-on advance moves; shared by all voices. */
    const LaneSequencePositionData& GetPreStartPosition() const { return mPreStartPosition; }

    int GetLaneIndex() const { return mLaneIndex; }
    bool IsLoopOnly() const { return mLoopOnly; }

    SequenceControlStepIndex& GetStartStep() { return mStartStep; }
    SequenceControlStepIndex& GetEndStep() { return mEndStep; }
    SequenceControlStepIndex& GetLoopStartStep() { return mLoopStartStep; }
    SequenceControlStepIndex& GetLoopEndStep() { return mLoopEndStep; }
    IntParameter& GetLoopRepeatCount() { return mLoopRepeatCount; }
    IntParameter& GetLoopType() { return mLoopType; }
    BoolParameter& GetNoteOnAdvance() { return mNoteOnAdvance; }
    BoolParameter& GetRandomization() { return mRandomization; }
    IntParameter& GetSoloStepIndexParameter() { return mSoloStepIndex; }

    void Store(VelkProtocolMessage::SequenceControlParams& message) const override;
    void Recall(const VelkProtocolMessage::SequenceControlParams& message) override;
    void HandleChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

private:
    struct Indices
    {
        int numSteps;
        int start; // modulated start before clamping
        int end;
        int loopStart;
        int loopEnd;
    };
    Indices ComputeIndices(const ModulationSourceData* data, int voice) const;
    RhythmicStepGeneratorStepListMapPool* GetPool() const;
    void RenewRandomMap(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                        int* mapIndex, int last);
    bool IsVectorEnvelopeKind(const RhythmicStepGeneratorSubRateParams* params) const;

    int mLaneIndex;
    bool mLoopOnly;
    bool mFixedRange;
    bool mRecalling = false; // Recall sets the indices in its own order
    SequenceControlledStepList* mStepList = nullptr;
    LaneSequencePositionData mPreStartPosition; // sub-rate thread
    std::atomic<bool> mResetFlag{true};

    SequenceControlStepIndex mStartStep;
    SequenceControlStepIndex mEndStep;
    SequenceControlStepIndex mLoopStartStep;
    SequenceControlStepIndex mLoopEndStep;
    IntParameter mLoopRepeatCount;
    IntParameter mLoopType;
    BoolParameter mNoteOnAdvance;
    BoolParameter mRandomization;
    IntParameter mSoloStepIndex;
};
} // namespace Orvane
