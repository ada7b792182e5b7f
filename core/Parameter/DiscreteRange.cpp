/*
 * Keeps two bounds in order while they are edited one at a time, and sets them as a pair on reset
 * and recall. An edit arrives in HandleChildLinkedValueAboutToChange through the base group, which
 * calls it only while linking is enabled.
 */
#include "Parameter/DiscreteRange.h"
#include "Parameter/DiscreteRange.pb.h"
#include "Parameter/ParameterDescriptor.h"

namespace Orvane
{
DiscreteRange::DiscreteRange(const char* name) : LinkedValueGroup(name) {}

DiscreteRange::~DiscreteRange()
{
    // Runs in this body because the two bounds are members and are destroyed right after it.
    HandleObjectDestruction();
}

void DiscreteRange::Initialize(const char* minimumName, const char* maximumName, const ParameterDescriptor* descriptor)
{
    RegisterParameter(minimum, minimumName, descriptor, descriptor->GetMinValueAsParameterValue(), Enabled);
    RegisterParameter(maximum, maximumName, descriptor, descriptor->GetMaxValueAsParameterValue(), Enabled);
}

void DiscreteRange::ResetToLimit(LinkedValueObject& bound, bool toMaximum)
{
    const ParameterDescriptor* descriptor = bound.GetParameterDescriptor();
    bound.SetValue(ParameterValue::Int32(toMaximum ? descriptor->GetMaxValue() : descriptor->GetMinValue()), Internal);
    if(const int count = bound.GetNumChildObjects(); count > 0)
        bound.DeleteChildObjects(0, count, Internal);
}

void DiscreteRange::Reset()
{
    LinkingDisabler linkingOff(*this);
    ResetToLimit(minimum, false);
    ResetToLimit(maximum, true);
}

template <class Message>
void DiscreteRange::RecallBounds(const Message& message)
{
    // With linking on, recalling 30..40 over 10..20 would go wrong: the new minimum 30 would be
    // compared with the old maximum 20 and stop there, leaving 20..40.
    LinkingDisabler linkingOff(*this);
    if(message.has_min())
        minimum.RecallParameter(message.min());
    else
        ResetToLimit(minimum, false);
    if(message.has_max())
        maximum.RecallParameter(message.max());
    else
        ResetToLimit(maximum, true);
}

void DiscreteRange::Recall(const VelkProtocolMessage::DiscreteRange& message)
{
    RecallBounds(message);
}

void DiscreteRange::Recall(const VelkProtocolMessage::FloatDiscreteRange& message)
{
    RecallBounds(message);
}

void DiscreteRange::Store(VelkProtocolMessage::DiscreteRange& message) const
{
    minimum.StoreParameter(message.mutable_min());
    maximum.StoreParameter(message.mutable_max());
}

void DiscreteRange::HandleChildLinkedValueAboutToChange(Object* child, ParameterValue& newValue)
{
    // A value that is not an Int32 is compared as 0. newValue is replaced only when it crosses the
    // other bound, so equal bounds are allowed: with 10..20, a minimum of 25 becomes 20 and a
    // maximum of 5 becomes 10.
    const int value = newValue.GetType() == ParameterValue::Type::Int32 ? newValue.GetInt32() : 0;
    if(child == &minimum && value > maximum.GetRawValue())
        newValue = ParameterValue::Int32(maximum.GetRawValue());
    else if(child == &maximum && value < minimum.GetRawValue())
        newValue = ParameterValue::Int32(minimum.GetRawValue());
}
} // namespace Orvane
