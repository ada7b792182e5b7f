/*
 * Sets up a rhythmic step generator as a modulator with a single output. The constructor limits
 * the lane types and adds the one step-sequencer lane; storage wraps the generator's own message
 * together with the name and the copied-from link.
 */
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"

namespace Orvane
{
namespace
{
// One step-sequencer lane, one gate lane and one shape lane at most; no other types.
const unsigned kStepSequencerLaneMaxima[kNumRhythmicStepGeneratorLaneTypes] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
} // namespace

StepSequencer::StepSequencer(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn)
    : StorableServerObject("Step Sequencer", owner, subRateModulo, offerTriggerAtNoteOn, true, false)
{
    RegisterParameter(mName, "Name", &NameStringParameterDescriptor::Instance, ParameterValue::String(""), Enabled);
    // The limits are in place before the first lane is added. That lane uses up the maximum of 1
    // for its type, which leaves room for one gate and one shape lane.
    GetValueLanes().SetAllowedLanes(kStepSequencerLaneMaxima);
    AddLane(LaneTypeStepSequencer);
}

StepSequencer::~StepSequencer()
{
    PrepareForDestruction();
}

const char* StepSequencer::GetModulatorTypeName() const
{
    return "Step Sequencer";
}

const char* StepSequencer::GetAbbreviatedModulatorTypeName() const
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

bool StepSequencer::HasOutput(int index) const
{
    return index == 0;
}

std::string StepSequencer::GetOutputName(int) const
{
    return " Output";
}

const int32_t* StepSequencer::GetAssociatedDatabaseTypes() const
{
    // Static, so the returned pointer stays valid after the call; the 0 ends the list, and 10
    // matches GetDatabaseType.
    static const int32_t types[] = {10, 0};
    return types;
}

void StepSequencer::Store(VelkProtocolMessage::StepSequencer& message) const
{
    message.set_name(mName.GetValueForStorage().ToString());
    // The qualified name is needed because this class's own Store hides the generator's overload.
    RhythmicStepGenerator::Store(*message.mutable_rhythmic_step_generator());
    StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
}

void StepSequencer::Recall(const VelkProtocolMessage::StepSequencer& message)
{
    // An absent name reads as an empty string, so recalling such a message clears the current
    // name.
    mName.SetValue(ParameterValue::String(message.name()), Internal);
    RhythmicStepGenerator::Recall(message.rhythmic_step_generator());
    RecallCopiedFromUuid(message.copied_from_uuid());
}
} // namespace Orvane
