#pragma once
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"

namespace Orvane
{
class ModulationSourceData;
class RhythmicStepGeneratorDurationParameterDescriptor;

/** The multi-lane step generator behind the step-sequencer and vector-envelope modulators: its master control, its
    timing lane, which decides when steps change, and up to six value lanes, run per voice from its state.

    Threads: construction on the editing thread; the state operations on the sub-rate thread. */
class RhythmicStepGenerator : public ModulatorWithTriggerBase<RhythmicStepGeneratorSubRateParams>
{
public:
    /** Front-ends pass hasTrigger true and loopOnly false. */
    RhythmicStepGenerator(const char* name, ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn,
                          bool hasTrigger, bool loopOnly);
    ~RhythmicStepGenerator() override;

    /** The base and trigger state, then every position zeroed with no map entry, the timing record's recorded
        length 9 and release level 1.0, shape value 1.0 and this generator as the state's generator. */
    ModulatorBaseSubRateParams* CreateModulatorSubRateParams(void* memory) override;
    /** Returns the state's step-order map entries to the context's pool. */
    void ReleaseModulatorSubRateParams(ModulatorBaseSubRateParams* params) override;

    ModulationSourceCategory GetModulationSourceCategory() const override; // EG
    int GetSubRateCost() const override;                                   // 1000
    /** The voice-vector tick: for each voice of activeMask, a firing trigger test triggers it; otherwise a voice
        once triggered takes the per-voice tick. */
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;
    using ModulatorWithTriggerBase::Trigger;
    /** The voice is triggered, prepared (PreStartPrep) and started. */
    void Trigger(const ModulationSourceData* data, RhythmicStepGeneratorSubRateParams* params, int voice) override;

    // The generator's own operations; their order is kept as the front-ends and lanes rely on it.
    virtual int GetDatabaseType() const = 0; // 10 step sequencer, 11 vector envelope
    virtual int GetRSGType() const = 0;      // 2 step sequencer, 1 vector envelope
    virtual bool OutputEnabled(const ModulationSourceData* data, int voice) const;    // true
    virtual bool OutputEnabled() const;                                               // true
    virtual bool IsReleasing(const RhythmicStepGeneratorSubRateParams* params) const; // false
    /** Starts the voice's lanes; with reset every lane position starts afresh. A state that follows a started
        master state of this generator (of another voice, or itself following one) continues where the master is
        instead (MasterToSlaveCopy, then every active lane's SlaveStart). Sets the state's started flag. */
    virtual void Start(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                       bool reset);
    /** Moves the voice's value lanes to their next steps, after PreAdvanceStep. */
    virtual void AdvanceStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    virtual void PreAdvanceStep(RhythmicStepGeneratorSubRateParams* params); // nothing
    virtual void ForcePostAdvanceStep(const ModulationSourceData* data, int voice,
                                      RhythmicStepGeneratorSubRateParams* params);
    virtual float GetMaxTimingStepSizeSeconds() const; // 10 seconds
    virtual void StepGeneratorHook();                  // no behaviour; keeps its place for the front-ends
    /** The descriptor of the timing steps' "Duration Time": "RSG Step Time" (0 to 10 s) here. */
    virtual const RhythmicStepGeneratorDurationParameterDescriptor* GetMaxTimingStepTimeParameterDescriptor() const;

    /** Whether the lanes take their start step from the master; false here. */
    virtual bool GetMasterStartStepIndex(int& step, const ModulationSourceData* data, int voice,
                                         RhythmicStepGeneratorSubRateParams* params, bool ignoreNoteOnAdvance);

    /** "RSG Step Time": 0 to 10 s in sub-rate intervals (750 a second), modulatable, with its duration taper. */
    static const RhythmicStepGeneratorDurationParameterDescriptor& GetStepTimeParameterDescriptor();

    /** Returns every map entry the state holds to the context's pool and sets its map indexes to -1; nothing
        without a context. Called before a state in use is rebuilt or dropped. */
    void ReturnStepListMapEntries(RhythmicStepGeneratorSubRateParams* params) const;

    /** For types 3 to 11: a new slot at the end of the lane list (change kind Internal) that, when it was created,
        takes the type and the master's sequence control inside one pause period of the slot. Nothing for other
        types, a type the list does not allow (its maximum reached) or a list at its limits. Returns the new slot
        or null. */
    DynamicRhythmicStepGeneratorLane* AddLane(RhythmicStepGeneratorLaneType type);
    /** The lane object of the first slot, in slot order, of the type; null when none has it. */
    RhythmicStepGeneratorLaneBase* FindLane(RhythmicStepGeneratorLaneType type);
    const RhythmicStepGeneratorLaneBase* FindConstLane(RhythmicStepGeneratorLaneType type) const;

    /** Once per note-on: the master's sequence control, the timing lane's preparation (once per state), then every
        active lane, in execution order. */
    void PreStartPrep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** One tick of a voice: nothing while any slot's lane is being replaced; else the timing lane, then every
        active lane, in execution order. */
    void ProcessSubRate(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** The pulse width (percent) of the first gate slot's lane; 100 without one. */
    int GetStepPulseWidth(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** The gate of the step has ended: every active lane, in execution order. */
    void OnPulseWidthElapsed(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** The master duration is over: with "Use Master" on, everything starts afresh from the start steps. */
    void DurationExpirationReset(const ModulationSourceData* data, int voice,
                                 RhythmicStepGeneratorSubRateParams* params);
    /** Silences the first sample slot's lane for the state's voices until a delayed start is over. */
    void SilenceForDelayedStart(RhythmicStepGeneratorSubRateParams* params);
    /** The master control's duration settings for the mode (time or note), then the timing steps'. */
    void OnStepGenModeChanged(int mode);
    /** Advances the master position (lane index 6) with the master sequence control, without a map; the flag
        becomes false. Returns the master position's step. */
    int AdvanceStepMasterSeqControl(const ModulationSourceData* data, int voice,
                                    RhythmicStepGeneratorSubRateParams* params, bool& takeMasterStep);
    /** Every active lane, then the timing lane, moves to step (at most the end step). */
    void GoToStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params, int step);
    // "Use Master": every active lane starts from its start step at the next note-on.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    /** use_master, master_control, timing_lane, the slots in order, then trigger (with a trigger). */
    void Store(VelkProtocolMessage::RhythmicStepGenerator& message) const;
    /** Everything anew from the message, inside one pause period of the generator's slot; a missing sub-message
        recalls its default instance, a missing trigger leaves the trigger as it is. */
    void Recall(const VelkProtocolMessage::RhythmicStepGenerator& message);
    /** The message RhythmicStepGenerator; the front-ends store their own messages instead. A buffer that does not
        parse changes nothing. */
    bool ReadFromBuffer(const std::string& buffer) override;
    bool WriteToBuffer(std::string* buffer) const override;

    BoolParameter& GetUseMaster() { return mUseMaster; }
    RhythmicStepGeneratorMasterControl& GetMasterControl() { return mMasterControl; }
    RhythmicStepGeneratorLaneList& GetValueLanes() { return mValueLanes; }
    TimingLane& GetTimingLane() { return mTimingLane; }
    bool IsLoopOnly() const { return mLoopOnly; }

    static constexpr int kRSGTypeVectorEnvelope = 1;
    static constexpr int kRSGTypeStepSequencer = 2;

protected:
    /** Calls operation(lane) on the lane object of every active slot, in execution order. Sub-rate safe. */
    template <class Operation>
    void ForEachActiveLane(Operation operation)
    {
        const int numSlots = mValueLanes.GetNumChildObjects();
        for(int i = 0; i < numSlots; ++i)
            if(DynamicRhythmicStepGeneratorLane* slot = mValueLanes.GetSlot(mValueLanes.GetExecutionOrderEntry(i)))
                if(slot->IsActive())
                    if(RhythmicStepGeneratorLaneBase* lane = slot->GetDynamicObject())
                        operation(*lane);
    }

private:
    /** "Master Duration Time" outside TEMPO mode, the two note settings in it. */
    void UpdateMasterControlEnables(int mode);

    bool mLoopOnly;
    BoolParameter mUseMaster;
    RhythmicStepGeneratorMasterControl mMasterControl;
    TimingLane mTimingLane;
    RhythmicStepGeneratorLaneList mValueLanes;
};
} // namespace Orvane
