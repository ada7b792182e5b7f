#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"

namespace Orvane
{
StepSequencer::StepSequencer(ServerObject*, int subRateModulo, bool) : ModulatorBase("", subRateModulo) {}

StepSequencer::~StepSequencer() = default;

const char* StepSequencer::GetModulatorTypeName() const
{
    return "Step Sequencer";
}

ModulationSourceCategory StepSequencer::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryLFO;
}

std::string StepSequencer::GetOutputName(int) const
{
    return " Output";
}

// The least form has no fields of its own to write or read.
void StepSequencer::Store(VelkProtocolMessage::StepSequencer&) const {}

void StepSequencer::Recall(const VelkProtocolMessage::StepSequencer&) {}
} // namespace Orvane
