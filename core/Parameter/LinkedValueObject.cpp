/*
 * Makes the edit of one linked value undoable for its whole group. The action holds the target's
 * path and looks it up again for each Perform and Undo, so it does not keep the object alive and
 * returns false when the lookup finds nothing. Perform records the children's values before its
 * first write, and Undo writes them back by position.
 */
#include "Parameter/LinkedValueObject.h"
#include "Object/Context.h"
#include "Object/UndoableAction.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/LinkedValueGroup.h"

#include <optional>
#include <string>
#include <vector>

namespace Orvane
{
namespace
{
/** Sets a linked value; undo restores the values of all children of its group, in child order, with the group's
    linking off. Never merges with another action. */
class LinkedValueChangeAction : public UndoableAction
{
public:
    LinkedValueChangeAction(ServerObject* target, const ParameterValue& value)
        : context(target->GetContext()), targetPath(target->GetFullPath()), newValue(value)
    {
    }

    bool Perform() override
    {
        const boost::intrusive_ptr<Object> target = Resolve();
        if(target == nullptr)
            return false;
        // The values must be taken before SetValue, which may make the group adjust the siblings.
        // A redo finds the list filled and keeps the first record.
        if(siblingValues.empty())
            if(const Object* group = target->GetParentObject())
                for(int i = 0; i < group->GetNumChildObjects(); ++i)
                {
                    const Object* sibling = group->GetMutableChildObject(i);
                    // A null child still takes a slot, so that list positions keep matching child
                    // positions.
                    siblingValues.push_back(sibling != nullptr ? sibling->GetValue() : ParameterValue());
                }
        target->SetValue(newValue, Object::UndoAction);
        return true;
    }

    bool Undo() override
    {
        const boost::intrusive_ptr<Object> target = Resolve();
        Object* group = target != nullptr ? target->GetParentObject() : nullptr;
        // Values are matched to children by position alone, so a changed child count is refused
        // before anything is written. This also refuses an undo without an earlier Perform when
        // the group has children.
        if(group == nullptr || static_cast<int>(siblingValues.size()) != group->GetNumChildObjects())
            return false;
        // The optional keeps linking off until the function returns, and stays empty when the
        // parent is some other kind of object. With linking on, the group could correct a restored
        // value against a sibling that is not restored yet.
        std::optional<LinkedValueGroup::LinkingDisabler> linkingOff;
        if(auto* linkedGroup = dynamic_cast<LinkedValueGroup*>(group))
            linkingOff.emplace(*linkedGroup);
        for(int i = 0; i < static_cast<int>(siblingValues.size()); ++i)
            if(Object* sibling = group->GetMutableChildObject(i))
                sibling->SetValue(siblingValues[static_cast<size_t>(i)], Object::UndoAction);
        return true;
    }

private:
    boost::intrusive_ptr<Object> Resolve() const
    {
        if(context == nullptr || targetPath.empty())
            return nullptr;
        return context->FindObjectByFullPath(targetPath);
    }

    // Not owned: the context has to outlive the action, because Resolve calls into it each time.
    Context* context;
    std::string targetPath;
    ParameterValue newValue;
    std::vector<ParameterValue> siblingValues; // every child of the group, taken at the first perform
};
} // namespace

LinkedValueObject::LinkedValueObject(const char* name)
{
    InitializeValue(name, &DummyParameterDescriptor::sInstance, ParameterValue::Int32(0), Enabled);
}

LinkedValueObject::~LinkedValueObject()
{
    PrepareForDestruction();
}

UndoableAction* LinkedValueObject::CreateValueChangeAction(const ParameterValue& newValue)
{
    // Only creates the action; the value does not change until Perform runs.
    return new LinkedValueChangeAction(this, newValue);
}
} // namespace Orvane
