/*
 * Decides which objects a routing may target and how they are named. Values are object ids, looked
 * up in the current-object map on each call instead of being cached, so an id whose object has
 * gone simply stops being valid and has empty text. The context supplied at construction sets both
 * the limit for valid targets and the root for their names.
 */
#include "SubRate/Modulation/ModulationTargetParameterDescriptor.h"
#include "Object/CurrentObjectMap.h"
#include "Object/ServerObject.h"
#include "SubRate/Modulation/ModulationContext.h"

#include <mutex>

namespace Orvane
{
ModulationTargetParameterDescriptor::ModulationTargetParameterDescriptor(const char* name,
                                                                         ModulationContext* targetContext)
    : ServerParameterDescriptor(name), context(targetContext)
{
}

bool ModulationTargetParameterDescriptor::IsValidValue(const ParameterValue& value) const
{
    if(value.GetType() != ParameterValue::Type::Int64)
        return false;
    CurrentObjectMap* map = CurrentObjectMap::GetInstance();
    // Held until the return, because the map hands out a plain pointer and the object is still
    // questioned after the lookup.
    std::lock_guard<std::recursive_mutex> lock(map->GetMutex());
    const ServerObject* object = map->FindObject(static_cast<uint64_t>(value.GetInt64()));
    if(object == nullptr || !object->CanModulateValue())
        return false;
    // Climbs from the object's own context towards the root: a target in a child of this context
    // matches at the second step, while one in a parent or sibling context runs out of parents and
    // is refused.
    for(const ModulationContext* own = object->GetModulationContext(); own != nullptr; own = own->GetParent())
        if(own == context)
            return true;
    return false;
}

ParameterDescriptor::ParameterType ModulationTargetParameterDescriptor::GetParameterType() const
{
    return ObjectSelector;
}

ParameterValue ModulationTargetParameterDescriptor::ConvertTextToValue(const std::string&) const
{
    // Text is not parsed back into a target; any input gives id 0.
    return ParameterValue::Int64(0);
}

std::string ModulationTargetParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    if(value.GetType() != ParameterValue::Type::Int64)
        return std::string();
    CurrentObjectMap* map = CurrentObjectMap::GetInstance();
    std::lock_guard<std::recursive_mutex> lock(map->GetMutex());
    const ServerObject* object = map->FindObject(static_cast<uint64_t>(value.GetInt64()));
    if(object == nullptr)
        return std::string();
    return object->GetHumanReadableRelativeLocation(GetAssociatedRootObject());
}

int ModulationTargetParameterDescriptor::GetMaxTextLength() const
{
    return 256;
}

Object* ModulationTargetParameterDescriptor::GetAssociatedRootObject() const
{
    return context != nullptr ? context->GetModulationContextOwnerObject() : nullptr;
}

bool ModulationTargetParameterDescriptor::IsAssociatedLeafObject(Object* object) const
{
    return object != nullptr && object->CanModulateValue();
}
} // namespace Orvane
