/*
 * Settles which transition a lane plays from its own setting and the step's, and turns that type
 * and the gate progress into a share of the way to the next value.
 */
#include "SubRate/Components/RhythmicStepGenerator/LaneLevelStepTransitionTypeParameterDescriptor.h"
#include "Bank/StepTransitionStorageConverters.h"

namespace Orvane
{
const char* const LaneLevelStepTransitionTypeNames[5] = {"Step", "Linear", "Exp", "Log", "Use Step's Setting"};

LaneLevelStepTransitionTypeParameterDescriptor::LaneLevelStepTransitionTypeParameterDescriptor(const char* name)
    : FixedStringListParameterDescriptor(name, LaneLevelStepTransitionTypeNames, 5,
                                         &LaneLevelStepTransitionTypeStorageConverter, false, 0)
{
}

int LaneLevelStepTransitionTypeParameterDescriptor::EffectiveTransitionType(int smoothing, int stepTransitionType)
{
    if(smoothing >= Linear && smoothing <= Log)
        return smoothing;
    // Smoothing 4 with step type 2 gives 2; a step type of 4 falls through to Step, so 4 is never
    // returned.
    if(smoothing == UseStepsSetting && stepTransitionType >= Linear && stepTransitionType <= Log)
        return stepTransitionType;
    return Step;
}

float LaneLevelStepTransitionTypeParameterDescriptor::GlideFraction(int transitionType, float gateProgress)
{
    switch(transitionType)
    {
    case Linear:
        return gateProgress;
    case Exp:
        return gateProgress * gateProgress;
    case Log:
    {
        // At progress 0.25 this gives 1 - 0.5625 = 0.4375, where Exp gives 0.0625.
        const float fromEnd = gateProgress - 1.0f;
        return 1.0f - fromEnd * fromEnd;
    }
    default:
        return 0.0f;
    }
}
} // namespace Orvane
