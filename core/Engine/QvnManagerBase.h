#pragma once
#include "Engine/AllocatedCost.h"

namespace Orvane
{
class VoiceStealingContext;

/** What the engine's cost control and the background loader ask of the context's sound-transition manager
    (QvnManager): to steal dying sounds until enough of their cost is free, or all of them. The voice engine's
    manager implements it.

    Called under DelayedActivationBase::sRealTimeResourceAllocationMutex. */
class QvnManagerBase
{
public:
    virtual ~QvnManagerBase() = default;

    // Steals dying objects, first started first, until the fixed synthesis cost taken reaches `fixedCost` and the
    // second cost reaches `secondCost` (or none is left), and books what was taken with SystemCost::StealFixedCost.
    virtual void StealDyingObjectsForFixedCost(int fixedCost, int secondCost) = 0;

    // Ends every dying sound at once and returns its synthesis cost and pool memory; true when there was at least
    // one. Run on the sub-rate thread.
    virtual bool StealAllDyingObjects() = 0;

    // Steals the dying objects that already hold after their last voice, for a voice-stealing request; returns the
    // summed cost they held. Nothing (and a zero cost) by default.
    virtual AllocatedCost StealDyingHoldingObjects(VoiceStealingContext& /*context*/) { return {}; }
};
} // namespace Orvane
