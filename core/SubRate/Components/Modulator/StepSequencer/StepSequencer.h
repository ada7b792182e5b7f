#pragma once
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"

namespace Orvane
{
/** The step-sequencer modulator modulator kind of a modulator slot, in its least form: its names, outputs and category,
   the base block, and its place in the StepSequencer message. Its parameters and processing come with the kind's own
   class. Threads: as ModulatorBase. */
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
