/*
 * Creates children up to the subclass's limit and keeps their names equal to their positions. Each
 * hook for a changed child list first lets ServerObject do its part, then renames from the first
 * position that may have moved.
 */
#include "Object/DynamicSizeObjectGroupBase.h"
#include "Util/LiteralNumberStrings.h"

#include <algorithm>
#include <vector>

namespace Orvane
{
bool DynamicSizeObjectGroupBase::CanCreateChild() const
{
    return GetNumCreatableChildObjects(1) > 0;
}

int DynamicSizeObjectGroupBase::GetNumCreatableChildObjects(int requested) const
{
    const int maximum = GetMaxNumObjects();
    if(maximum < 1)
        return requested;
    // With a maximum of 8 and 6 children, a request for 5 gives 2. The inner max keeps the result
    // at 0 when the group is already full.
    return std::min(requested, std::max(0, maximum - GetNumChildObjects()));
}

int DynamicSizeObjectGroupBase::GetMaxNumObjects() const
{
    return 0;
}

int DynamicSizeObjectGroupBase::DoCreateChildObjects(int index, int count)
{
    const int created = GetNumCreatableChildObjects(count);
    if(created <= 0)
        return created;
    std::vector<Object*> newChildren;
    newChildren.reserve(static_cast<size_t>(created));
    for(int i = 0; i < created; ++i)
        newChildren.push_back(ConstructChildObject(index + i));
    AddChildObjects(newChildren.data(), created, index);
    return created;
}

void DynamicSizeObjectGroupBase::TransferParameterValuesWithModulations(const Object* source)
{
    if(source == nullptr)
        return;
    // Done before the base transfer, which would otherwise write to children that are about to be
    // deleted.
    RecreateChildrenLike(*source);
    ServerObject::TransferParameterValuesWithModulations(source);
}

void DynamicSizeObjectGroupBase::RecreateChildrenLike(const Object& source)
{
    if(const int count = GetNumChildObjects(); count > 0)
        DeleteChildObjects(0, count, Internal);
    if(const int wanted = source.GetNumChildObjects(); wanted > 0)
        CreateChildObjectsAt(-1, wanted, Internal);
}

void DynamicSizeObjectGroupBase::HandleChildAdded(int index, int count)
{
    ServerObject::HandleChildAdded(index, count);
    // The added children got their position at construction, so naming starts behind them: after
    // adding 2 at index 1, the former child 1 is now child 3.
    NameChildrenByPosition(index + count);
}

void DynamicSizeObjectGroupBase::HandleChildRemoved(int index, int count)
{
    ServerObject::HandleChildRemoved(index, count);
    NameChildrenByPosition(index);
}

void DynamicSizeObjectGroupBase::HandleChildRearranged(const std::vector<int>& order)
{
    ServerObject::HandleChildRearranged(order);
    NameChildrenByPosition(0);
}

void DynamicSizeObjectGroupBase::NameChildrenByPosition(int index)
{
    const int count = GetNumChildObjects();
    // SetName() ignores an unchanged name, so listeners hear only of real renames.
    for(int i = std::max(index, 0); i < count; ++i)
        if(Object* child = GetMutableChildObject(i))
            child->SetName(LiteralNumberStrings::GetNumberString(i));
}
} // namespace Orvane
