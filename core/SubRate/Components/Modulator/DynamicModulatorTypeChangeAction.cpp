/*
 * Wraps a modulator type change with a record of the selectors that point at the slot, taken
 * before the change and used up by the undo.
 */
#include "SubRate/Components/Modulator/DynamicModulatorTypeChangeAction.h"
#include "SubRate/Components/Modulator/DynamicModulator.h"
#include "SubRate/Modulation/ModulationSourceSelectorRecord.h"

namespace Orvane
{
DynamicModulatorTypeChangeAction::DynamicModulatorTypeChangeAction(ServerObject* typeParameter, ServerObject* slot,
                                                                   const ParameterValue& newType)
    : TypeChangeAction(typeParameter, slot, newType)
{
}

DynamicModulatorTypeChangeAction::~DynamicModulatorTypeChangeAction() = default;

bool DynamicModulatorTypeChangeAction::Perform()
{
    if(record == nullptr)
    {
        auto* slot = dynamic_cast<DynamicModulator*>(GetTargetObject());
        if(slot == nullptr)
            return false;
        record.reset(slot->CreateSourceSelectorRecord());
    }
    // Comes after the recording, since the new type may lack outputs that selectors use.
    return TypeChangeAction::Perform();
}

bool DynamicModulatorTypeChangeAction::Undo()
{
    if(!TypeChangeAction::Undo())
        return false;
    if(record == nullptr)
        return true;
    // Needs the old type back in place, because the recorded outputs belong to it.
    const bool restored = record->Restore();
    record.reset();
    return restored;
}

UndoableAction* DynamicModulatorTypeChangeAction::CreateCoalescedAction(UndoableAction*)
{
    return nullptr;
}
} // namespace Orvane
