/*
 * Defines the transition names and the one shared descriptor built over them. The position of a
 * name is the parameter's value, so the order must match the storage converter's.
 */
#include "SubRate/Components/RhythmicStepGenerator/StepTransitionTypeParameterDescriptor.h"
#include "Bank/StepTransitionStorageConverters.h"

namespace Orvane
{
const char* const StepTransitionTypeNames[4] = {"Step", "Linear", "Exp", "Log"};

StepTransitionTypeParameterDescriptor::StepTransitionTypeParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, StepTransitionTypeNames, 4, &StepTransitionTypeStorageConverter, false,
                                         0)
{
}

StepTransitionTypeParameterDescriptor StepTransitionTypeParameterDescriptor::sParamDescStepTransitionType("Types");
} // namespace Orvane
