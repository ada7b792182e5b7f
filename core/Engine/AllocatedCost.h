#pragma once
#include <cstdint>

namespace Orvane
{
/** Amounts of synthesis cost that an object holds, in the units of the engine's budget. The second is the fixed
    synthesis cost; the third a further cost that SystemCost books beside it. */
struct AllocatedCost
{
    int32_t firstCost = 0; // 0 in every cost that the cost control builds
    int32_t fixedSynthesisCost = 0;
    int32_t secondCost = 0;
};
} // namespace Orvane
