#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"

namespace Orvane
{
StepSequencer::StepSequencer(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn)
    : RhythmicStepGenerator("Step Sequencer", owner, subRateModulo, offerTriggerAtNoteOn, true, false)
{
}

StepSequencer::~StepSequencer() = default;

const char* StepSequencer::GetModulatorTypeName() const
{
    return "Step Sequencer";
}

int StepSequencer::GetDatabaseType() const
{
    return 10;
}

int StepSequencer::GetRSGType() const
{
    return kRSGTypeStepSequencer;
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
