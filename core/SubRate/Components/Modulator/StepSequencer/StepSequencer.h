#pragma once
#include "Database/DatabaseObject.h"
#include "Object/StorableServerObject.h"
#include "Parameter/ValueParameters.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

namespace Orvane
{
/** The step-sequencer modulator: a rhythmic step generator with one step-sequencer lane and at most one gate and one
    shape lane, whose single output is the value the step-sequencer lane writes. Storable on its own (database
    type 10); the sequence runs on after note-off.

    Threads: construction, parameters and storage on the editing thread; the generator's state operations on the
    sub-rate thread. */
class StepSequencer
    : public StorableServerObject<VelkProtocolMessage::StepSequencer, DatabaseObject<RhythmicStepGenerator>, true>
{
public:
    /** The lane list allows one step-sequencer, gate and shape lane each and holds one step-sequencer lane without
        steps; "Name" is empty. */
    StepSequencer(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn);
    ~StepSequencer() override;

    const char* GetModulatorTypeName() const override;                     // "Step Sequencer"
    const char* GetAbbreviatedModulatorTypeName() const override;          // "Step Sequencer"
    ModulationSourceCategory GetModulationSourceCategory() const override; // LFO
    int GetDatabaseType() const override;                                  // 10
    int GetRSGType() const override;                                       // 2
    bool HasOutput(int index) const override;                              // 0 only
    std::string GetOutputName(int index) const override;                   // " Output" for every index
    const int32_t* GetAssociatedDatabaseTypes() const override;            // {10}

    /** name, rhythmic_step_generator, copied_from_uuid; neither trigger_at_note_on nor threshold_signed_percent. */
    void Store(VelkProtocolMessage::StepSequencer& message) const override;
    /** "Name" (a direct change), the generator (a missing message recalls the default one) and the copied-from
        link. */
    void Recall(const VelkProtocolMessage::StepSequencer& message) override;

    StringParameter& GetNameParameter() { return mName; }

private:
    StringParameter mName;
};
} // namespace Orvane
