#pragma once
#include "Object/UndoActions.h"

#include <memory>

namespace Orvane
{
class ModulationSourceSelectorRecord;

/** A user edit of a modulator slot's "Type": the type change, plus the selectors that pointed at the slot before
    it, so that undo can point them back at outputs the new kind did not have. Threads: as TypeChangeAction. */
class DynamicModulatorTypeChangeAction : public TypeChangeAction
{
public:
    DynamicModulatorTypeChangeAction(ServerObject* typeParameter, ServerObject* slot, const ParameterValue& newType);
    ~DynamicModulatorTypeChangeAction() override;

    /** Records the slot's selectors (when it holds no record), then changes the type; false when the slot is gone. */
    bool Perform() override;
    /** Undoes the type change, then restores and drops the record; false when either fails. */
    bool Undo() override;
    /** Type changes of a modulator slot do not merge: each keeps its own record. */
    UndoableAction* CreateCoalescedAction(UndoableAction* next) override;

private:
    std::unique_ptr<ModulationSourceSelectorRecord> record;
};
} // namespace Orvane
