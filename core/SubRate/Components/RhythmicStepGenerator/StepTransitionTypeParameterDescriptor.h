#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"

namespace Orvane
{
/** The transition of a step into the next: "Step", "Linear", "Exp", "Log"; stored as the schema's
    StepTransitionType (an unknown number reads as "Step"). Not modulatable. Immutable; any thread. */
class StepTransitionTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    StepTransitionTypeParameterDescriptor();
};

extern const char* const StepTransitionTypeNames[4];
extern const StepTransitionTypeParameterDescriptor sParamDescStepTransitionType; // "Types"
} // namespace Orvane
