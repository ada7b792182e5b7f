#pragma once
#include "Object/DynamicSizeObjectGroupBase.h"
#include "Storage/TypedStorableObjectBase.h"
#include "Util/LiteralNumberStrings.h"

#include <vector>

namespace Orvane
{
/** A group of at most N children of class Child (a storable server object built from its name), created on request
    and named by position. Destroying the group deletes its children.
    Threads: as DynamicSizeObjectGroupBase; GetChildListForSubRate on the sub-rate thread. */
template <class Child, int N>
class DynamicSizeObjectGroup : public DynamicSizeObjectGroupBase
{
    template <class Message, class Base>
    static Message StoredMessageOf(const TypedStorableObjectBase<Message, Base>*);

public:
    /** The message a child stores itself as. */
    using ChildMessage = decltype(StoredMessageOf(static_cast<const Child*>(nullptr)));

    using DynamicSizeObjectGroupBase::DynamicSizeObjectGroupBase;
    ~DynamicSizeObjectGroup() override
    {
        if(const int count = GetNumChildObjects(); count > 0)
            RemoveChildObject(0, count, true);
    }

    int GetMaxNumObjects() const override { return N; }
    Object* ConstructChildObject(int index) override { return new Child(LiteralNumberStrings::GetNumberString(index)); }
    const char* GetChildStorageTypeName() const override { return ChildMessage::descriptor()->name().c_str(); }

    /** The child at index; null outside 0 ... count - 1. */
    Child* GetChild(int index) const { return static_cast<Child*>(GetMutableChildObject(index)); }

    /** Appends one message per child, in order, each filled by the child. */
    template <class RepeatedMessages>
    void Store(RepeatedMessages& messages) const
    {
        for(int i = 0; i < GetNumChildObjects(); ++i)
            if(const Child* child = GetChild(i))
                child->Store(*messages.Add());
    }

    /** The child list as one snapshot; it stays valid until the next sub-rate transaction. May be null. */
    const std::vector<Object*>* GetChildListForSubRate() const { return GetChildList(); }
};
} // namespace Orvane
