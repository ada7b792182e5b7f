#pragma once

namespace Orvane
{
/** What the engine's cost control asks of the context's sound-transition manager (QvnManager): to steal dying
    sounds until enough of their cost is free. The voice engine's manager implements it.

    Called under DelayedActivationBase::sRealTimeResourceAllocationMutex. */
class QvnManagerBase
{
public:
    virtual ~QvnManagerBase() = default;

    // Steals dying objects, first started first, until the fixed synthesis cost taken reaches `fixedCost` and the
    // second cost reaches `secondCost` (or none is left), and books what was taken with SystemCost::StealFixedCost.
    virtual void StealDyingObjectsForFixedCost(int fixedCost, int secondCost) = 0;
};
} // namespace Orvane
