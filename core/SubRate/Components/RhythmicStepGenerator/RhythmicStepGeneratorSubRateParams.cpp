/*
 * Moves a generator's running state between voices and gives its random maps back. CopyLane takes
 * over a source state, while MasterToSlaveCopy pulls only what a voice needs to go on from its
 * master's position. Both carry the map indexes along with the lane positions, so two states can
 * then name the same pool entry.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"

namespace Orvane
{
void RhythmicStepGeneratorSubRateParams::CopyLane(int to, int from, const RhythmicStepGeneratorSubRateParams& source)
{
    ModulatorWithTriggerBaseSubRateParams::CopyLane(to, from, source);
    reserved = source.reserved;
    started = source.started;
    stepSetups = source.stepSetups;
    voiceId = source.voiceId;
    generator = source.generator;
    clockIndex = source.clockIndex;
    masterState = source.masterState;
    leaderState = source.leaderState;
    self = source.self;
    for(int lane = 0; lane < kNumLanePositions; ++lane)
        lanePositions[lane] = source.lanePositions[lane];
    timing = source.timing;
    shapeValue = source.shapeValue;
    shapeStartPhase = source.shapeStartPhase;
    heldStepValue = source.heldStepValue;
    startX = source.startX;
    startY = source.startY;
    currentStepVoice = source.currentStepVoice;
    stepVoices[0] = source.stepVoices[0];
    stepVoices[1] = source.stepVoices[1];
    fixedModStepSeq = source.fixedModStepSeq;
}

bool RhythmicStepGeneratorSubRateParams::MasterToSlaveCopy()
{
    const RhythmicStepGeneratorSubRateParams* master = masterState;
    if(master == nullptr || master == this || master->generator != generator || !master->started ||
       (master->voiceId == voiceId && master->masterState == nullptr))
        return false;
    // Calls the modulator base directly, so what the trigger base adds to the state is not taken
    // from the master.
    ModulatorBaseSubRateParams::CopyLane(0, 0, *master);
    stepSetups = master->stepSetups;
    for(int lane = 0; lane < kNumLanePositions; ++lane)
        lanePositions[lane] = master->lanePositions[lane];
    timing = master->timing;
    return true;
}

void RhythmicStepGeneratorSubRateParams::ReturnStepListMapEntries(RhythmicStepGeneratorStepListMapPool& pool)
{
    // The bound is inclusive because index 7, the timing lane, has its position in the timing
    // record and not in lanePositions. Release ignores -1, so a lane without a map is passed over.
    for(int laneIndex = 0; laneIndex <= kTimingLaneIndex; ++laneIndex)
    {
        LaneSequencePositionData* position = GetLanePosition(laneIndex);
        pool.Release(position->mapIndex);
        position->mapIndex = -1;
    }
}
} // namespace Orvane
