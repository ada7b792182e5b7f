#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"

namespace Orvane
{
/** "Step", "Linear", "Exp", "Log": how a step's value moves to the next one. */
extern const char* const StepTransitionTypeNames[4];

/** The transition of a step: a fixed list over StepTransitionTypeNames, stored as the StepTransitionType enumeration
    (0 to 3 unchanged; an unknown stored number reads as "Step"). Not modulatable. Immutable; any thread. */
class StepTransitionTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    explicit StepTransitionTypeParameterDescriptor(const char* name);

    static StepTransitionTypeParameterDescriptor sParamDescStepTransitionType; // "Types"
};
} // namespace Orvane
