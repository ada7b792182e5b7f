/*
 * Gives a step index its limits: constants for the fixed range, those of the associated group
 * through the base class otherwise.
 */
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlStepIndex.h"

namespace Orvane
{
SequenceControlStepIndex::SequenceControlStepIndex(const char* name, bool fixed)
    : DynamicallyNullableObjectIndex(name, nullptr), fixedRange(fixed)
{
    EnableModulation();
    // No list supplies a first value here, so 0 puts it within 0 to 63.
    if(fixedRange)
        SetValue(ParameterValue::Int32(0), Internal);
}

SequenceControlStepIndex::~SequenceControlStepIndex() = default;

int SequenceControlStepIndex::GetMinValue() const
{
    return fixedRange ? 0 : DynamicallyNullableObjectIndex::GetMinValue();
}

int SequenceControlStepIndex::GetMaxValue() const
{
    return fixedRange ? kMaxFixedIndex : DynamicallyNullableObjectIndex::GetMaxValue();
}
} // namespace Orvane
