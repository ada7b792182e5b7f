#pragma once
#include "Parameter/ModulatableIntParameterBase.h"

namespace Orvane
{
/** An int parameter of a LinkedValueGroup. Because the group may adjust its siblings when it changes, a user edit
    records a LinkedValueChangeAction, which restores every sibling on undo. Registered by its owner with a real
    descriptor. Threads: as IntParameter. */
class LinkedValueObject : public IntParameter
{
public:
    explicit LinkedValueObject(const char* name = nullptr);
    ~LinkedValueObject() override;

    UndoableAction* CreateValueChangeAction(const ParameterValue& newValue) override;
};
} // namespace Orvane
