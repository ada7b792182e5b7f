/*
 * Defaults for a manager that performs nothing: an action is destroyed and reported as refused.
 */
#include "Object/UndoManagerBase.h"
#include "Object/UndoableAction.h"

namespace Orvane
{
bool UndoManagerBase::Perform(UndoableAction* action, const std::string&)
{
    delete action;
    return false;
}

bool UndoManagerBase::IsPerformingAction()
{
    return false;
}
} // namespace Orvane
