/*
 * Places a range check between callers and the two converters. Outgoing values are clipped before
 * a converter sees them and incoming values after it, so a converter need not know the range for a
 * result to stay inside it. The limits are asked for at each call and are not kept here.
 */
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include "Parameter/GenericParameterStorageConverter.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

#include <algorithm>

namespace Orvane
{
IntParameterDescriptor::IntParameterDescriptor(const char* name, const ParameterTextConverter* text,
                                               const ParameterStorageConverter* storage)
    : ServerParameterDescriptor(name),
      textConverter(text != nullptr ? text : &IntegerNumberParameterTextConverter<false>::Instance),
      storageConverter(storage != nullptr ? storage : &GenericParameterStorageConverter::m_instance)
{
}

void IntParameterDescriptor::ClipValue(ParameterValue& value) const
{
    int32_t v = value.GetInt32();
    // The upper limit is applied last, so it would win if the limits ever crossed. For 1..127, 0
    // becomes 1 and 200 becomes 127. The result is written back as an Int32 whatever kind came in.
    v = std::max(v, (int32_t) GetMinValue());
    v = std::min(v, (int32_t) GetMaxValue());
    value = ParameterValue::Int32(v);
}

bool IntParameterDescriptor::IsValidValue(const ParameterValue& value) const
{
    const int32_t v = value.GetInt32();
    return GetMinValue() <= v && v <= GetMaxValue();
}

ParameterDescriptor::ParameterType IntParameterDescriptor::GetParameterType() const
{
    return NumericInt;
}

ParameterValue IntParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    ParameterValue value = ParameterValue::Int32(textConverter->ConvertTextToValue(text));
    ClipValue(value);
    return value;
}

std::string IntParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    // ClipValue changes its argument, so a copy is clipped and the caller's value stays as it was.
    ParameterValue clipped = value;
    ClipValue(clipped);
    return textConverter->ConvertValueToText(clipped.GetInt32());
}

int IntParameterDescriptor::GetMaxTextLength() const
{
    return textConverter->GetMaxTextLength();
}

std::string IntParameterDescriptor::GetUnitText() const
{
    return textConverter->GetUnitText();
}

ParameterValue IntParameterDescriptor::ConvertValueToStorage(const ParameterValue& value) const
{
    ParameterValue clipped = value;
    ClipValue(clipped);
    return storageConverter->ConvertValueToStorage(*this, clipped);
}

ParameterValue IntParameterDescriptor::ConvertValueFromStorage(const ParameterValue& value) const
{
    // Stored data can hold a number outside today's range, and a converter may return any kind of
    // value; clipping last makes the result an Int32 within the limits.
    ParameterValue recalled = storageConverter->ConvertValueFromStorage(*this, value);
    ClipValue(recalled);
    return recalled;
}

float IntParameterDescriptor::GetValueWithModulationsAsControlPosition(const ModulatableIntParameterBase& parameter,
                                                                       const ModulationSourceData* data, int lane) const
{
    // All lanes are computed and one is picked. The mask keeps the index within 0 to 3, so 5 would
    // read lane 1. Null data is accepted and means that no modulation is added.
    const IntVectorBase values = parameter.GetValueWithModulationsInteger(data);
    return TransformValueToControlPosition(ParameterValue::Int32(values[lane & 3]));
}
} // namespace Orvane
