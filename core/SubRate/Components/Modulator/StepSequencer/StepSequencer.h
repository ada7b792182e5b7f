#pragma once
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

namespace Orvane
{
/** A step-sequencer modulator as a modulator slot builds it, in its least form: a rhythmic step generator with its
    names, outputs and category. Its lanes and message fields come with the kind's own class.
    Threads: as RhythmicStepGenerator. */
class StepSequencer : public RhythmicStepGenerator
{
public:
    StepSequencer(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn);
    ~StepSequencer() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    int GetDatabaseType() const override; // 10
    int GetRSGType() const override;      // 2
    std::string GetOutputName(int index) const override;

    void Store(VelkProtocolMessage::StepSequencer& message) const;
    void Recall(const VelkProtocolMessage::StepSequencer& message);
};
} // namespace Orvane
