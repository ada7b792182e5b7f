#pragma once

namespace Orvane
{
class ModulationSourceData;
class Object;
class RhythmicStepGeneratorStepBase;
class SequenceControl;
struct RhythmicStepGeneratorSubRateParams;

/** The walk of a step list under its lane's sequence control, mixed into every step list (a group of at most 64
    steps derived from RhythmicStepGeneratorStepBase). The position of each voice is the record of the control's
    lane index in the generator's state.

    Threads: the controls are set on the editing thread; the stepping operations run on the sub-rate thread. */
class SequenceControlledStepList
{
public:
    virtual ~SequenceControlledStepList();

    /** Records the flag; the stepping always follows the lane's own control. */
    virtual void UseMasterSequenceControl(bool useMaster);
    /** The object whose children are the steps. */
    virtual Object* GetDynamicSizedGroupObject() const = 0;

    void SetSequenceControl(SequenceControl* control) { mSequenceControl = control; }
    void SetMasterSequenceControl(SequenceControl* control) { mMasterSequenceControl = control; }
    SequenceControl* GetSequenceControl() const { return mSequenceControl; }
    SequenceControl* GetMasterSequenceControl() const { return mMasterSequenceControl; }
    bool GetUseMasterSequenceControl() const { return mUseMasterSequenceControl; }

    /** Starts the lane for the voice (a lane already started keeps its place) and returns its (mapped) step. */
    int Start(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** Moves the lane to its next step that passes the probability test and returns it. */
    int GetNextNonSkippableStep(const ModulationSourceData* data, int voice,
                                RhythmicStepGeneratorSubRateParams* params);
    /** Puts the position on step (at most the end step); reaching the end stops it running. */
    void GoToStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params, int step);
    /** Puts the position back on the start step with the repeat count. */
    void ResetSequence(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);

    int GetNumSteps() const;
    /** The step at index, or null. */
    RhythmicStepGeneratorStepBase* GetStep(int index) const;

private:
    int StepProbability(const ModulationSourceData* data, int voice, int step) const;
    bool PassesProbability(int probability, RhythmicStepGeneratorSubRateParams* params) const;

    bool mUseMasterSequenceControl = false;
    SequenceControl* mSequenceControl = nullptr;
    SequenceControl* mMasterSequenceControl = nullptr;
};
} // namespace Orvane
