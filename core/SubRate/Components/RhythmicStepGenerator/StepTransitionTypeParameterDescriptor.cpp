#include "SubRate/Components/RhythmicStepGenerator/StepTransitionTypeParameterDescriptor.h"
#include "Bank/StepTransitionStorageConverters.h"

namespace Orvane
{
const char* const StepTransitionTypeNames[4] = {"Step", "Linear", "Exp", "Log"};

StepTransitionTypeParameterDescriptor::StepTransitionTypeParameterDescriptor()
    : FixedStringListParameterDescriptor("Types", StepTransitionTypeNames, 4, &StepTransitionTypeStorageConverter,
                                         false, 0)
{
}

const StepTransitionTypeParameterDescriptor sParamDescStepTransitionType;
} // namespace Orvane
