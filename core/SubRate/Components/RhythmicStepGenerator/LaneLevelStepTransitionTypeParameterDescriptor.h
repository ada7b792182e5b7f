#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"

namespace Orvane
{
/** "Step", "Linear", "Exp", "Log", "Use Step's Setting": how a lane moves from one step's value to the next. */
extern const char* const LaneLevelStepTransitionTypeNames[5];

/** A lane's "Step Smoothing": a fixed list over LaneLevelStepTransitionTypeNames, stored as the
    LaneLevelStepTransitionType enumeration (0 to 4 unchanged). Not modulatable. Each lane that offers the setting
    builds its own instance. Immutable; any thread. */
class LaneLevelStepTransitionTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    enum Type
    {
        Step = 0,
        Linear = 1,
        Exp = 2,
        Log = 3,
        UseStepsSetting = 4,
    };

    explicit LaneLevelStepTransitionTypeParameterDescriptor(const char* name);

    /** The transition a lane plays from smoothing and the current step's own "Step Transition Type": 1 to 3 as
        they are, 4 the step's (0 to 3), anything else 0. */
    static int EffectiveTransitionType(int smoothing, int stepTransitionType);
    /** The share (0 to 1) of the way to the next step's value after gateProgress (0 to 1) of the gate: g for
        linear, g x g for exp, 1 - (g - 1)^2 for log; 0 for anything else. */
    static float GlideFraction(int transitionType, float gateProgress);
};
} // namespace Orvane
