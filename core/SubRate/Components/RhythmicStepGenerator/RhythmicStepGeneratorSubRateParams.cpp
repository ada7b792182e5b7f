#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"

namespace Orvane
{
void RhythmicStepGeneratorSubRateParams::ReturnStepListMapEntries(RhythmicStepGeneratorStepListMapPool& pool)
{
    for(int laneIndex = 0; laneIndex <= kTimingLaneIndex; ++laneIndex)
    {
        LaneSequencePositionData* position = GetLanePosition(laneIndex);
        pool.Release(position->mapIndex);
        position->mapIndex = -1;
    }
}
} // namespace Orvane
