#pragma once
#include "Object/ServerObject.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

#include <string>

namespace Orvane
{
class ModulationSourceData;
class SequenceControlledStepList;
struct RhythmicStepGeneratorSubRateParams;

/** The value lane types: the "Type" values of a value-lane slot. Types 0 to 2 and any value outside 3 to 11 hold a
    volume lane that is never run. */
enum RhythmicStepGeneratorLaneType : int
{
    LaneTypeOff = 0,
    LaneTypeQM7 = 1,
    LaneTypeVT8 = 2,
    LaneTypeSample = 3,
    LaneTypePitch = 4,
    LaneTypeStepSequencer = 5,
    LaneTypeVectorEG = 6,
    LaneTypeVolume = 7,
    LaneTypeGate = 8,
    LaneTypeShape = 9,
    LaneTypeFixedModPitch = 10,
    LaneTypeFixedModStepSequencer = 11,
    kNumRhythmicStepGeneratorLaneTypes = 12,
};

/** The display texts of the lane types, "Off" to "Fixed Mod Step Sequencer". */
extern const char* const RhythmicStepGeneratorLaneTypeNames[kNumRhythmicStepGeneratorLaneTypes];

/** What every lane of a rhythmic step generator shares: its sequence control (its first member and child,
    "Sequence Control") and the per-voice operations the generator calls. The template
    RhythmicStepGeneratorLaneWithStepList adds the step list; a lane that has none does nothing in the stepping
    operations.

    Threads: construction, parameters and storage on the editing thread; the per-voice operations (data, voice 0 to
    3 of the vector, the generator's state) on the sub-rate thread, where they neither allocate nor lock. */
class RhythmicStepGeneratorLaneBase : public ServerObject
{
public:
    /** name is static; laneIndex is the lane's position record (0 to 5 value lanes, 7 the timing lane). */
    RhythmicStepGeneratorLaneBase(const char* name, int laneIndex, bool loopOnly);
    ~RhythmicStepGeneratorLaneBase() override;

    virtual std::string GetLaneTypeName() const; // empty; each lane class names its type
    /** The sequence control's note-on bookkeeping. */
    virtual void PreStartPrep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** The step list's Start, then OnStepChanged. */
    virtual void Start(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                       bool reset);
    virtual void SlaveStart(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    virtual void Stop();
    /** The step list's next step that passes its probability, then OnStepChanged. */
    virtual void AdvanceStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    virtual void GoToStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                          int step);
    virtual void ResetSequence(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    virtual void OnPulseWidthElapsed(const ModulationSourceData* data, int voice,
                                     RhythmicStepGeneratorSubRateParams* params);
    virtual void ProcessSubRate(const ModulationSourceData* data, int voice,
                                RhythmicStepGeneratorSubRateParams* params);
    virtual void OnStepChanged(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** Raises the sequence control's reset flag, then hands the flag to the step list. Any thread. */
    virtual void UseMasterSequenceControl(bool useMaster);
    virtual Object* GetStepListGroup() const; // the object whose children are the steps; null here
    virtual SequenceControlledStepList* GetSequenceControlledStepList() const; // null here
    virtual SequenceControlledStepList* GetSequenceControlledStepList();       // null here
    virtual int GetNumSteps() const;                                           // 0 here
    /** Records the master's sequence control in the step list. */
    virtual void SetMasterSequenceControl(SequenceControl* control);
    /** Whether the lane's current step is a rest; false here (the timing lane has rests). */
    virtual bool CurrentStepIsARest(const ModulationSourceData* data, int voice,
                                    RhythmicStepGeneratorSubRateParams* params);

    SequenceControl& GetSequenceControl() { return mSequenceControl; }
    const SequenceControl& GetSequenceControl() const { return mSequenceControl; }
    int GetLaneIndex() const { return mSequenceControl.GetLaneIndex(); }

protected:
    SequenceControl mSequenceControl;
};
} // namespace Orvane
