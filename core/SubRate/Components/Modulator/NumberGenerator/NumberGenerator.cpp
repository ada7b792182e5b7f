/*
 * Gives each voice lane one output, either the set value or a held random draw, as mRandom
 * chooses. Trigger writes a lane's value when it starts or retriggers; ProcessSubRate then
 * rewrites all lanes from the set value, or redraws just the lanes whose trigger fires. Both draw
 * from the block's secondSeed, so the order of draws decides which lane gets which number.
 */
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Components/Modulator/EngineRandom.h"

namespace Orvane
{
PercentHundredthsParameterDescriptor NumberGenerator::sParamDescValue("NumberGenerator Value", -100.0f, 100.0f, true,
                                                                      true, true);

// The base arguments leave out the note-on switch but ask for the trigger child, so GetTrigger()
// is not null in this class; ProcessSubRate, Store, Recall and UpdateEnablement use it without a
// test.
NumberGenerator::NumberGenerator(ServerObject* owner) : StorableServerObject("Number Generator", owner, 1, false, true)
{
    RegisterParameter(mValue, "Value", &sParamDescValue, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mRandom, "Random", &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(0),
                      Enabled);
    // Random starts at 0, so this disables the trigger child from the outset.
    UpdateEnablement();
}

NumberGenerator::~NumberGenerator()
{
    PrepareForDestruction();
}

const char* NumberGenerator::GetModulatorTypeName() const
{
    return "Number Generator";
}

const char* NumberGenerator::GetAbbreviatedModulatorTypeName() const
{
    return "Num Generator";
}

ModulationSourceCategory NumberGenerator::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOther;
}

float NumberGenerator::Draw(uint32_t& state)
{
    state = EngineRandom::Next(state);
    return EngineRandom::ToFloat(state);
}

FloatVectorBase NumberGenerator::SetValues(const ModulationSourceData* data) const
{
    return mValue.GetValueWithModulationsNormalized(data, FloatVectorBase(1.0f));
}

void NumberGenerator::Trigger(const ModulationSourceData* data, NumberGeneratorSubRateParams* params, int lane)
{
    params->trigger.triggered.SetLane(lane, -1);
    // SetValues works out all four lanes, of which only this one is kept.
    const float value = mRandom.GetRawValue() != 0 ? Draw(params->secondSeed) : SetValues(data)[lane];
    params->outputs[0].value.SetLane(lane, value);
    params->outputs[0].second.SetLane(lane, 0.0f);
}

void NumberGenerator::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* block,
                                     IntVectorBase activeMask)
{
    auto* params = static_cast<NumberGeneratorSubRateParams*>(block);
    ModulationValue<FloatVectorBase>& output = params->outputs[0];
    // Set values go to all four lanes whatever activeMask holds, and the trigger is not tested.
    if(mRandom.GetRawValue() == 0)
    {
        output.value = SetValues(data);
        output.second = FloatVectorBase(0.0f);
        return;
    }
    const ModulatorTrigger* trigger = GetTrigger();
    const IntVectorBase fired = trigger->ProcessSubRateShouldTrigger(data, &params->trigger, activeMask);
    // If lanes 1 and 3 fire, lane 1 takes the next draw and lane 3 the one after. A lane that does
    // not fire uses up no draw and holds its last output.
    for(int lane = 0; lane < 4; ++lane)
    {
        if(fired[lane] == 0)
            continue;
        // The mask form of the trigger test leaves the triggered masks alone, so the lane is
        // marked here.
        params->trigger.triggered.SetLane(lane, -1);
        output.value.SetLane(lane, Draw(params->secondSeed));
        output.second.SetLane(lane, 0.0f);
    }
}

void NumberGenerator::Store(VelkProtocolMessage::NumberGenerator& message) const
{
    mValue.StoreParameter(message.mutable_value_percent());
    mRandom.StoreParameter(message.mutable_random());
    GetTrigger()->Store(*message.mutable_trigger());
}

void NumberGenerator::Recall(const VelkProtocolMessage::NumberGenerator& message)
{
    mValue.RecallParameter(message.value_percent());
    mRandom.RecallParameter(message.random());
    GetTrigger()->Recall(message.trigger());
}

void NumberGenerator::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(child == &mRandom)
        UpdateEnablement();
    StorableServerObject::HandleChildValueChanged(child, changeType);
}

void NumberGenerator::UpdateEnablement()
{
    const bool random = mRandom.GetRawValue() != 0;
    mValue.SetEnabled(!random);
    GetTrigger()->SetEnabled(random);
}
} // namespace Orvane
