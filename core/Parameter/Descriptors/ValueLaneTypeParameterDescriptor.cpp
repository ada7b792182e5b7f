/*
 * Keeps one flag per lane type and checks values against them. The flags are separate atomics, so
 * a reader during a change of several may see only some of the new ones.
 */
#include "Parameter/Descriptors/ValueLaneTypeParameterDescriptor.h"

namespace Orvane
{
// constinit has the converter ready before any dynamic initialization, so a descriptor built as a
// static object can use it.
constinit const ValueLaneTypeParameterDescriptor::StorageConverter ValueLaneTypeParameterDescriptor::sStorageConverter;

ValueLaneTypeParameterDescriptor::ValueLaneTypeParameterDescriptor(const char* name, const char* const* strings)
    : FixedStringListParameterDescriptor(name, strings, kNumLaneTypes, &sStorageConverter, false, 0)
{
}

void ValueLaneTypeParameterDescriptor::SetTypeOffered(int type, bool isOffered)
{
    if(type >= 0 && type < kNumLaneTypes)
        offered[type] = isOffered;
}

bool ValueLaneTypeParameterDescriptor::IsTypeOffered(int type) const
{
    // Type 0 also reports its flag here, false until set, although IsValidValue accepts it
    // regardless.
    return type >= 0 && type < kNumLaneTypes && offered[type];
}

bool ValueLaneTypeParameterDescriptor::IsValidValue(const ParameterValue& value) const
{
    if(value.GetType() != ParameterValue::Type::Int32)
        return true;
    const int32_t type = value.GetInt32();
    // A negative type has no entry in the table.
    if(type < 0 || type >= kNumLaneTypes)
        return false;
    return type == 0 || offered[type];
}
} // namespace Orvane
