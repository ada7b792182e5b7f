/*
 * Works out a parameter's value with its modulations for a whole voice vector at once, and moves
 * value and modulations to and from protocol messages. The value is held twice, as an int and as a
 * normalised float, and StoreIntValue keeps the two in step. Modulations are added to the
 * normalised form and the sum is clamped; only the integer form is then scaled back and rounded.
 * The modulated reads use the intensity descriptor's limits, so a descriptor that has one must be
 * assigned before they run with modulations present.
 */
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Modulation/Modulation.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationMatrix.h"

#include "Parameter/ParameterValue.pb.h"

namespace Orvane
{
namespace
{
// Gives null when there is no descriptor, and also when its intensity descriptor is missing or of
// another type.
const ModulationIntensityParameterDescriptor* ModulatableIntensityOf(const ParameterDescriptor* descriptor)
{
    return descriptor != nullptr ? dynamic_cast<const ModulationIntensityParameterDescriptor*>(
                                       descriptor->GetModulationIntensityDescriptor())
                                 : nullptr;
}

int32_t ModulatableStoredInt32(const ParameterValue& value)
{
    return value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
}
} // namespace

FloatVectorBase ModulatableIntParameterBase::GetModulationsSumNormalized(const ModulationSourceData* data) const
{
    FloatVectorBase sum;
    const std::vector<Object*>* children = GetChildList();
    if(children == nullptr)
        return sum;
    const FloatVectorBase one(1.0f);
    // The cast is unchecked, so each child of a parameter has to be a ModulationBase.
    // Contributions are added without a limit between them: on a base of 0.5 in 0..1, +0.8 and
    // -0.5 end at 0.8, while clamping after each step would give 0.5.
    for(const Object* child : *children)
        sum += static_cast<const ModulationBase*>(child)->CalculateImpl(this, data, one);
    return sum;
}

FloatVectorBase ModulatableIntParameterBase::GetValueWithModulationsNormalized(const ModulationSourceData* data,
                                                                               FloatVectorBase depth) const
{
    const ModulationIntensityParameterDescriptor* intensity = GetIntensityDescriptor();
    const FloatVectorBase sum = data != nullptr ? GetModulationsSumNormalized(data) : FloatVectorBase();
    // depth scales the modulations and not the base value, so a lane with depth 0 gets the plain
    // value. Null data has the same effect in all lanes.
    return Clamp(FloatVectorBase(GetNormalizedValue()) + depth * sum,
                 FloatVectorBase(intensity->GetNormalizedMinimum()),
                 FloatVectorBase(intensity->GetNormalizedMaximum()));
}

IntVectorBase ModulatableIntParameterBase::GetValueWithModulationsInteger(const ModulationSourceData* data) const
{
    const std::vector<Object*>* children = GetChildList();
    // Without modulations the stored int is returned as it is, which avoids a rounding trip
    // through float and needs no intensity descriptor.
    if(children == nullptr || children->empty())
        return IntVectorBase(value);
    const ModulationIntensityParameterDescriptor* intensity = GetIntensityDescriptor();
    const FloatVectorBase sum = data != nullptr ? GetModulationsSumNormalized(data) : FloatVectorBase();
    const FloatVectorBase normalized =
        Clamp(FloatVectorBase(GetNormalizedValue()) + sum, FloatVectorBase(intensity->GetNormalizedMinimum()),
              FloatVectorBase(intensity->GetNormalizedMaximum()));
    const FloatVectorBase scaled = FloatVectorBase(static_cast<float>(intensity->GetMagnitude())) * normalized;
    // Adding a half before the floor rounds to the nearest integer, with halves going up for
    // negative values too: 55.4 gives 55, 55.5 gives 56 and -2.5 gives -2.
    return (scaled + FloatVectorBase(0.5f)).FloorToInt();
}

FloatVectorBase
ModulatableIntParameterBase::GetRelativeAdjustedValueWithModulationsNormalized(const ModulationSourceData* data,
                                                                               float amount) const
{
    const ModulationIntensityParameterDescriptor* intensity = GetIntensityDescriptor();
    const float low = intensity->GetNormalizedMinimum();
    const float high = intensity->GetNormalizedMaximum();
    float base = GetNormalizedValue();
    // amount is a share of the distance left to a limit: upwards when positive, downwards when
    // negative. In 0..1 with a base of 0.4, 0.5 gives 0.4 + 0.5 * 0.6 = 0.7 and -0.5 gives 0.4 -
    // 0.5 * 0.4 = 0.2. For amounts from -1 to 1 the base stays inside the range; modulations are
    // added afterwards at full strength.
    if(amount > 0.0f)
        base += amount * (high - base);
    else if(amount < 0.0f)
        base += amount * (base - low);
    const FloatVectorBase sum = data != nullptr ? GetModulationsSumNormalized(data) : FloatVectorBase();
    return Clamp(FloatVectorBase(base) + sum, FloatVectorBase(low), FloatVectorBase(high));
}

void ModulatableIntParameterBase::StoreParameter(VelkProtocolMessage::IntParameter* message) const
{
    if(message == nullptr)
        return;
    // The message type has to suit the kind of value that the storage converter produces: a Float
    // value would be written as 0 here, as an Int32 would be in the FloatParameter form.
    message->set_value(ModulatableStoredInt32(GetValueForStorage()));
    StoreModulations(message->mutable_modulation_list());
}

void ModulatableIntParameterBase::StoreParameter(VelkProtocolMessage::BoolParameter* message) const
{
    if(message == nullptr)
        return;
    message->set_value(ModulatableStoredInt32(GetValueForStorage()) != 0);
    StoreModulations(message->mutable_modulation_list());
}

void ModulatableIntParameterBase::StoreParameter(VelkProtocolMessage::FloatParameter* message) const
{
    if(message == nullptr)
        return;
    const ParameterValue stored = GetValueForStorage();
    message->set_value(stored.GetType() == ParameterValue::Type::Float ? stored.GetFloat() : 0.0f);
    StoreModulations(message->mutable_modulation_list());
}

void ModulatableIntParameterBase::RecallParameter(const VelkProtocolMessage::IntParameter& message)
{
    SetValueFromStorage(ParameterValue::Int32(message.value()));
    // If the message carries no modulation list, protobuf supplies an empty default one, so
    // RecallModulations runs in either case.
    RecallModulations(message.modulation_list());
}

void ModulatableIntParameterBase::RecallParameter(const VelkProtocolMessage::BoolParameter& message)
{
    SetValueFromStorage(ParameterValue::Int32(message.value() ? 1 : 0));
    RecallModulations(message.modulation_list());
}

void ModulatableIntParameterBase::RecallParameter(const VelkProtocolMessage::FloatParameter& message)
{
    SetValueFromStorage(ParameterValue::Float(message.value()));
    RecallModulations(message.modulation_list());
}

void ModulatableIntParameterBase::HandleChildAdded(int index, int count)
{
    // Only the newly added positions are visited, so modulations that were there before are not
    // registered twice. Without a modulation context nothing is registered here, but the base
    // class is still told.
    if(ModulationContext* context = GetModulationContext())
        for(int i = index; i < index + count; ++i)
            if(auto* modulation = dynamic_cast<Modulation*>(GetMutableChildObject(i)))
                context->GetModulationMatrix().RegisterModulation(modulation);
    ParameterBaseWithValue<int>::HandleChildAdded(index, count);
}

bool ModulatableIntParameterBase::IsSynthesisParameter() const
{
    return true;
}

void ModulatableIntParameterBase::ParameterDescriptorAssigned()
{
    // The type check is done once per assignment, so later reads need no cast. The release order
    // makes writes done before this store visible to a thread that loads the pointer with acquire.
    intensityDescriptor.store(ModulatableIntensityOf(GetParameterDescriptor()), std::memory_order_release);
}

void ModulatableIntParameterBase::StoreIntValue(int v)
{
    // The int goes first, because the refresh computes the normalised form from it.
    value = v;
    RefreshNormalizedValue();
}

void ModulatableIntParameterBase::RefreshNormalizedValue()
{
    const ModulationIntensityParameterDescriptor* intensity = GetIntensityDescriptor();
    // Without an intensity descriptor the normalised value is 0. Otherwise the product is formed
    // in double and narrowed at the end: 30 with an inverse of 0.01 gives 0.3.
    const double inverse = intensity != nullptr ? intensity->GetInverseMagnitude() : 0.0;
    // Relaxed order keeps the float itself whole for a reader on another thread, but does not
    // order it against the int.
    normalizedValue.store(static_cast<float>(value * inverse), std::memory_order_relaxed);
}

// A glide writes the value through SetParameterValueInternal: the parameter leaves the smoother while it is whole.
IntParameter::~IntParameter()
{
    PrepareForDestruction();
}

BoolParameter::~BoolParameter()
{
    PrepareForDestruction();
}

void IntParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    StoreIntValue(ModulatableStoredInt32(newValue));
}

void BoolParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    // Any nonzero Int32 is held as 1, so 5 reads back as 1; a value of another kind becomes 0.
    StoreIntValue(ModulatableStoredInt32(newValue) != 0 ? 1 : 0);
}
} // namespace Orvane
