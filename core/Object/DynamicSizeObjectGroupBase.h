#pragma once
#include "Object/ServerObject.h"

namespace Orvane
{
/** A server object whose children the subclass creates on demand (ConstructChildObject) and which are named by
    their position ("0", "1", ...; ">2999" past 2999). GetMaxNumObjects() limits their number (0: no limit).
    Threads: as ServerObject; children are created and deleted on control threads. */
class DynamicSizeObjectGroupBase : public ServerObject
{
public:
    using ServerObject::ServerObject;

    bool CanCreateChild() const override; // GetNumCreatableChildObjects(1) > 0
    void TransferParameterValuesWithModulations(const Object* source) override;
    int DoCreateChildObjects(int index, int count) override;

    /** How many of `requested` children may still be created. */
    virtual int GetNumCreatableChildObjects(int requested) const;
    virtual int GetMaxNumObjects() const; // 0: no limit
    /** A new child for position index, owned by this object once added. */
    virtual Object* ConstructChildObject(int index) = 0;

    // Rename the children whose position changed.
    void HandleChildAdded(int index, int count) override;
    void HandleChildRemoved(int index, int count) override;
    void HandleChildRearranged(const std::vector<int>& order) override;

protected:
    /** Renames every child from index to the end after its position. */
    void NameChildrenByPosition(int index);
    /** Deletes all children and creates as many as source has, appended (Internal changes). */
    void RecreateChildrenLike(const Object& source);
};
} // namespace Orvane
