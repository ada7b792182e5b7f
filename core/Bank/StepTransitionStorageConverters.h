#pragma once
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

namespace Orvane
{
/** The stored forms of the step generator's transition choices: LaneLevelStepTransitionType (step, ramp, exp, log,
    use steps; an unknown stored number reads as "use steps") and StepTransitionType (step, ramp, exp, log; an
    unknown number reads as "step"). Constant; any thread. */
extern const TableMappingStorageConverter<int, int, 5, 4> LaneLevelStepTransitionTypeStorageConverter;
extern const TableMappingStorageConverter<int, int, 4, 0> StepTransitionTypeStorageConverter;
} // namespace Orvane
