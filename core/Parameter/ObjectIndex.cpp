/*
 * Keeps an index pointing at the same child of a group while the group's children change. The
 * object is parameter, descriptor and group listener at once, so its limits are computed from the
 * group's child count at each call. A group notification first passes through HandleRangeChanged,
 * which updates listeners, intensity descriptor and modulations, and only then moves the value.
 * The nullable variants change the minimum, and with it what clipping and unparsable text lead to.
 */
#include "Parameter/ObjectIndex.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/TextConverters/NumberText.h"
#include "SubRate/Modulation/Modulation.h"

#include <algorithm>

namespace Orvane
{
ObjectIndex::ObjectIndex(const char* name, Object* group) : IntParameterDescriptor("Object Index"), groupObject(group)
{
    // The index passes its own descriptor part, so its range functions govern its value.
    InitializeValue(name, static_cast<IntParameterDescriptor*>(this), ParameterValue::Int32(0), Enabled);
    if(groupObject != nullptr)
        groupObject->AddListener(this);
}

ObjectIndex::~ObjectIndex()
{
    // If the group was deleted first, ObjectDeleted has already cleared the pointer and there is
    // nothing to unregister from.
    if(groupObject != nullptr)
        groupObject->RemoveListener(this);
    // The parameter goes before its descriptor part and the intensity descriptor its modulations use.
    PrepareForDestruction();
    HandleObjectDestruction();
    if(const int count = IntParameter::GetNumChildObjects(); count > 0)
        DeleteChildObjects(0, count, Internal);
    modulationIntensityDescriptor.reset();
}

void ObjectIndex::SetGroupObject(Object* group)
{
    if(group == groupObject)
        return;
    if(groupObject != nullptr)
        groupObject->RemoveListener(this);
    groupObject = group;
    if(groupObject != nullptr)
        groupObject->AddListener(this);
    // The range and value are not touched here; a subclass that needs to react does so in this
    // hook, as DynamicallyNullableObjectIndex does by clipping.
    GroupObjectChanged();
}

void ObjectIndex::EnableModulation()
{
    // The previous descriptor goes only once the modulations follow the new one.
    const std::unique_ptr<ModulationIntensityParameterDescriptor> previous = std::move(modulationIntensityDescriptor);
    modulationIntensityDescriptor = std::make_unique<ModulationIntensityParameterDescriptor>(this, nullptr, nullptr, 0);
    // Called directly because the descriptor is still this same object, and SetParameterDescriptor
    // returns early for an unchanged pointer. The value is then stored again so that its
    // normalized form uses the new magnitude.
    ParameterDescriptorAssigned();
    StoreIntValue(GetRawValue());
    ReassignModulations();
}

bool ObjectIndex::CanModulate() const
{
    return modulationIntensityDescriptor != nullptr;
}

const ParameterDescriptor* ObjectIndex::GetModulationIntensityDescriptor() const
{
    return modulationIntensityDescriptor.get();
}

int ObjectIndex::GetMinValue() const
{
    return 0;
}

int ObjectIndex::GetMaxValue() const
{
    const int minimum = GetMinValue();
    if(groupObject == nullptr)
        return minimum;
    // Five children give 4. An empty group gives -1 from the count, which the minimum raises to 0
    // unless null is allowed.
    return std::max(minimum, groupObject->GetNumChildObjects() - 1);
}

bool ObjectIndex::ShouldSmooth() const
{
    return false;
}

ParameterValue ObjectIndex::ConvertTextToValue(const std::string& text) const
{
    int number = 0;
    // Text that is no integer, such as "None", selects the minimum: -1 where null is allowed,
    // otherwise 0.
    if(!NumberText::ParseInteger(NumberText::Trim(text), number))
        number = GetMinValue();
    return ParameterValue::Int32(number);
}

std::string ObjectIndex::ConvertValueToText(const ParameterValue& value) const
{
    return IntParameterDescriptor::ConvertValueToText(value);
}

void ObjectIndex::ObjectDeleted(Object* object)
{
    // The group is going away: it drops its listeners itself.
    if(object == groupObject)
        groupObject = nullptr;
}

void ObjectIndex::HandleRangeChanged()
{
    IntParameterDescriptor::Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    if(modulationIntensityDescriptor != nullptr)
    {
        // Must precede RefreshNormalizedValue, which scales by the magnitude recomputed here.
        modulationIntensityDescriptor->Refresh();
        RefreshNormalizedValue(); // the value stays: the sub-rate thread may be reading it
    }
    ReassignModulations();
}

void ObjectIndex::ReassignModulations()
{
    const int count = IntParameter::GetNumChildObjects();
    for(int i = 0; i < count; ++i)
        if(auto* modulation = dynamic_cast<ModulationBase*>(IntParameter::GetMutableChildObject(i)))
            modulation->NotifyParameterDescriptorReassigned(this);
}

void ObjectIndex::ClipCurrentValue()
{
    SetValue(ParameterValue::Int32(GetRawValue()), Internal);
}

// Shifts the value when children arrive at or before the selected one: with 3 selected, two
// children added at 1 give 5, while two added at 4 leave 3. A value of -1 lies below any valid
// first index and stays.
void ObjectIndex::ChildAdded(Object* parent, int firstIndex, int count)
{
    if(parent != groupObject)
        return;
    HandleRangeChanged();
    const int current = GetRawValue();
    if(current >= firstIndex)
        SetValue(ParameterValue::Int32(current + count), Internal);
}

// With 5 selected, removing two children at 1 gives 3. If the selected child itself is removed,
// the index stays and is clipped, so it lands on the child that moved into its place or on the new
// last one.
void ObjectIndex::ChildRemoved(Object* parent, int firstIndex, int count)
{
    if(parent != groupObject)
        return;
    HandleRangeChanged();
    const int current = GetRawValue();
    if(current < firstIndex)
        return;
    if(current < firstIndex + count)
        ClipCurrentValue();
    else
        SetValue(ParameterValue::Int32(current - count), Internal);
}

// Reads order as the new index for each old index: with {2, 0, 1}, a value of 0 becomes 2. A value
// outside the list, such as -1, is left alone.
void ObjectIndex::ChildRearranged(Object* parent, const std::vector<int>& order)
{
    if(parent != groupObject)
        return;
    HandleRangeChanged();
    const int current = GetRawValue();
    if(current >= 0 && current < static_cast<int>(order.size()))
        SetValue(ParameterValue::Int32(order[static_cast<size_t>(current)]), Internal);
}

void ObjectIndex::GroupObjectChanged() {}

NullableObjectIndex::NullableObjectIndex(const char* name, Object* group) : ObjectIndex(name, group)
{
    // Set here because virtual calls made in the base constructor do not reach this class's
    // GetMinValue; there the minimum is still 0.
    SetValue(ParameterValue::Int32(-1), Internal);
}

int NullableObjectIndex::GetMinValue() const
{
    return -1;
}

std::string NullableObjectIndex::ConvertValueToText(const ParameterValue& value) const
{
    if(value.GetType() == ParameterValue::Type::Int32 && value.GetInt32() == -1)
        return "None";
    return ObjectIndex::ConvertValueToText(value);
}

DynamicallyNullableObjectIndex::DynamicallyNullableObjectIndex(const char* name, Object* group)
    : NullableObjectIndex(name, group)
{
    // The base constructor has left -1; once the flag reflects the group, clipping moves it to 0
    // if there are children.
    UpdateNullAllowed();
    ClipCurrentValue();
}

int DynamicallyNullableObjectIndex::GetMinValue() const
{
    return nullAllowed ? -1 : 0;
}

void DynamicallyNullableObjectIndex::UpdateNullAllowed()
{
    const Object* group = GetGroupObject();
    // Having no group counts as having no children.
    nullAllowed = group == nullptr || group->GetNumChildObjects() == 0;
}

void DynamicallyNullableObjectIndex::GroupObjectChanged()
{
    UpdateNullAllowed();
    ClipCurrentValue();
}

void DynamicallyNullableObjectIndex::ChildAdded(Object* parent, int firstIndex, int count)
{
    if(parent != GetGroupObject())
        return;
    const bool wasEmpty = nullAllowed;
    // Cleared before the base handler runs, so that the range it announces already starts at 0.
    nullAllowed = false;
    ObjectIndex::ChildAdded(parent, firstIndex, count);
    // The base handler does not shift -1, so the first child is selected explicitly.
    if(wasEmpty)
        SetValue(ParameterValue::Int32(0), Internal);
}

void DynamicallyNullableObjectIndex::ChildRemoved(Object* parent, int firstIndex, int count)
{
    if(parent != GetGroupObject())
        return;
    const bool nowEmpty = parent->GetNumChildObjects() == 0;
    // Set before the base handler, so that the range it announces and clips to is -1 ... -1.
    if(nowEmpty)
        nullAllowed = true;
    ObjectIndex::ChildRemoved(parent, firstIndex, count);
    if(nowEmpty)
        SetValue(ParameterValue::Int32(-1), Internal);
}
} // namespace Orvane
