/*
 * Defaults for an undoable edit: unless overridden, it merges with no successor.
 */
#include "Object/UndoableAction.h"

namespace Orvane
{
UndoableAction::~UndoableAction() = default;

UndoableAction* UndoableAction::CreateCoalescedAction(UndoableAction*)
{
    return nullptr;
}
} // namespace Orvane
