#pragma once
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"

namespace Orvane
{
/** A step-sequencer modulator as a modulator slot builds it, in its least form: names, outputs, category and the base
   block. Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class StepSequencer : public ModulatorBase
{
public:
    StepSequencer(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn);
    ~StepSequencer() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    std::string GetOutputName(int index) const override;

    void Store(VelkProtocolMessage::StepSequencer& message) const;
    void Recall(const VelkProtocolMessage::StepSequencer& message);
};
} // namespace Orvane
