/*
 * Holds one step of a step-sequencer lane: its value, value mode and transition, with their
 * storage and defaults. The lane reads GetStepValue and GetValueMode while playing and calls
 * DrawRandomFactor at the start of a step in a random mode. The random word belongs to the caller,
 * so the step itself keeps no playing state.
 */
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/EngineRandom.h"
#include "SubRate/Components/RhythmicStepGenerator/StepTransitionTypeParameterDescriptor.h"

namespace Orvane
{
namespace
{
using StoredValueMode = VelkProtocolMessage::StepSeqStep::ValueMode;

const char* const kStepSeqValueModeNames[] = {"Value + Continuous Mod", "Value * Random +/-", "Value * Random +",
                                              "Value + S & H Mod"};

// The descriptor's own storage form; the step's message holds the index itself.
constinit const TableMappingStorageConverter<StoredValueMode, int, 4, 0> kStepSeqValueModeConverter(
    {VelkProtocolMessage::StepSeqStep::VALUE_MODE_VALUE, VelkProtocolMessage::StepSeqStep::VALUE_MODE_RANDOM,
     VelkProtocolMessage::StepSeqStep::VALUE_MODE_RANDOM_UNIPOLAR,
     VelkProtocolMessage::StepSeqStep::VALUE_MODE_SAMPLE_HOLD});
} // namespace

FixedStringListParameterDescriptor StepSeqStep::sValueModeDescriptor("Value Mode", kStepSeqValueModeNames, 4,
                                                                     &kStepSeqValueModeConverter, false, 0);

StepSeqStep::StepSeqStep(const char* name) : StorableServerObject(name)
{
    RegisterParameter(mValueMode, "Value Mode", &sValueModeDescriptor, ParameterValue::Int32(ValueModeContinuous),
                      Enabled);
    RegisterParameter(mStepValue, "Step Value", &PercentParameterDescriptor::SignedInstance, ParameterValue::Int32(100),
                      Enabled);
    RegisterParameter(mStepTransitionType, "Step Transition Type",
                      &StepTransitionTypeParameterDescriptor::sParamDescStepTransitionType, ParameterValue::Int32(0),
                      Enabled);
}

StepSeqStep::~StepSeqStep()
{
    PrepareForDestruction();
}

float StepSeqStep::GetStepValue(const ModulationSourceData* data, int voice) const
{
    // The parameter yields one value per voice; the mask keeps the index within 0 to 3. A
    // modulated 50 becomes 0.5.
    return static_cast<float>(mStepValue.GetValueWithModulationsInteger(data)[voice & 3]) / 100.0f;
}

void StepSeqStep::Store(VelkProtocolMessage::StepSeqStep& message) const
{
    message.set_value_mode(static_cast<StoredValueMode>(mValueMode.GetRawValue()));
    mStepValue.StoreParameter(message.mutable_value_signed_percent());
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
    mStepTransitionType.StoreParameter(message.mutable_step_transition_type());
}

void StepSeqStep::Recall(const VelkProtocolMessage::StepSeqStep& message)
{
    // Set as a plain index, the counterpart of the cast in Store; going through the descriptor's
    // converter here would no longer match what Store writes.
    mValueMode.SetValue(ParameterValue::Int32(static_cast<int32_t>(message.value_mode())), Internal);
    mStepValue.RecallParameter(message.value_signed_percent());
    // The default instance is recognised by its address. Returning here leaves probability and
    // transition at their present values.
    if(&message == &VelkProtocolMessage::StepSeqStep::default_instance())
        return;
    if(message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
    if(message.has_step_transition_type())
        mStepTransitionType.RecallParameter(message.step_transition_type());
}

bool StepSeqStep::RecallDefaultSettings()
{
    // A stored defaults file has already set the parameters, so the built-in values below must not
    // overwrite them.
    if(DoRecallDefaultSettings())
        return true;
    mStepValue.SetValue(ParameterValue::Int32(100), Internal);
    RemoveModulations(mStepValue);
    mValueMode.SetValue(ParameterValue::Int32(ValueModeContinuous), Internal);
    mStepTransitionType.SetValue(ParameterValue::Int32(0), Internal);
    GetProbabilityParameter().SetValue(ParameterValue::Int32(100), Internal);
    RemoveModulations(GetProbabilityParameter());
    return true;
}

float StepSeqStep::DrawRandomFactor(uint32_t& randomWord, bool unipolar)
{
    // The new word is read as a signed number. For 1073741824 the bipolar factor is 0.5 and the
    // unipolar one 0.25 + 0.5 = 0.75. Words close to 2147483647 round up to 2147483648 as floats,
    // so a factor of exactly 1 can occur.
    randomWord = EngineRandom::Next(randomWord);
    const auto drawn = static_cast<float>(static_cast<int32_t>(randomWord));
    return unipolar ? drawn * (1.0f / 4294967296.0f) + 0.5f : drawn * (1.0f / 2147483648.0f);
}
} // namespace Orvane
