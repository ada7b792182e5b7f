#pragma once
#include "Parameter/ObjectIndex.h"

namespace Orvane
{
/** A step index of a sequence control: it selects a step of the associated step list and follows the list's
    insertions and removals, holding -1 only while the list is empty. With the fixed range (the master control,
    which has no step list) it runs from 0 to 63 and is never -1. Threads: as ObjectIndex. */
class SequenceControlStepIndex : public DynamicallyNullableObjectIndex
{
public:
    static constexpr int kMaxFixedIndex = 63;

    SequenceControlStepIndex(const char* name, bool fixedRange);
    ~SequenceControlStepIndex() override;

    int GetMinValue() const override; // 0 with the fixed range; else -1 while the list is empty, else 0
    int GetMaxValue() const override; // 63 with the fixed range; else steps - 1

    bool HasFixedRange() const { return fixedRange; }

private:
    bool fixedRange;
};
} // namespace Orvane
