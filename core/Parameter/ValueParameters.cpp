/*
 * Each setter turns a generic ParameterValue into the typed member value of its parameter. A value
 * of the wrong kind is not refused: it replaces the old content with zero, false or an empty
 * value.
 */
#include "Parameter/ValueParameters.h"

namespace Orvane
{
namespace
{
bool ValueParameterHoldsInt32(const ParameterValue& value)
{
    return value.GetType() == ParameterValue::Type::Int32;
}
} // namespace

void ReadOnlyIntParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    value = ValueParameterHoldsInt32(newValue) ? newValue.GetInt32() : 0;
}

void ReadOnlyBoolParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    // The kind test comes first, so a value of another kind gives false whatever it holds.
    value = ValueParameterHoldsInt32(newValue) && newValue.GetInt32() != 0;
}

bool ReadOnlyBoolParameter::IsValueEditable() const
{
    return false;
}

void StringParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    const bool isText = newValue.GetType() == ParameterValue::Type::ShortString ||
                        newValue.GetType() == ParameterValue::Type::LongString;
    value = isText ? std::string(newValue.GetString()) : std::string();
}

void ObjectIdParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    // An Int32 is not widened: it stores 0 like other foreign kinds.
    value = newValue.GetType() == ParameterValue::Type::Int64 ? newValue.GetInt64() : 0;
}

void UuidParameter::SetParameterValueInternal(const ParameterValue& newValue)
{
    // No kind is tested here, so the null UUID for other kinds has to come from GetUuid itself.
    value = newValue.GetUuid();
}
} // namespace Orvane
