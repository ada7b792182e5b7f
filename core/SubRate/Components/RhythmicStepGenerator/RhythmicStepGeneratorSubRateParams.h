#pragma once
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/LaneSequencePositionData.h"

#include <cstdint>

namespace Orvane
{
class RhythmicStepGenerator;
class RhythmicStepGeneratorStepListMapPool;

/** The timing lane's record in the generator's state; its position comes first. The step timing fields join it
    with the timing lane. */
struct TimingLaneParams
{
    LaneSequencePositionData position;
    int32_t recordedLength = 9;
    float releaseLevel = 1.0f;
    bool preStarted = false;
};

/** The state of a rhythmic step generator for one voice vector: the modulator base and trigger state, then the
    links the voice engine sets, the position of every lane (indices 0 to 5 the value-lane slots, 6 the master
    control, 7 the timing lane) and the timing record. Built in place in memory the engine provides; written by
    the sub-rate thread while the generator runs. */
struct alignas(16) RhythmicStepGeneratorSubRateParams : ModulatorWithTriggerBaseSubRateParams
{
    static constexpr int kNumLanePositions = 7;
    static constexpr int kMasterLaneIndex = 6;
    static constexpr int kTimingLaneIndex = 7;

    void* reserved = nullptr;
    bool started = false;
    int32_t stepSetups = 0;
    int32_t voiceId = 0;
    RhythmicStepGenerator* generator = nullptr; // the generator whose state this is
    int32_t clockIndex = 0;
    RhythmicStepGeneratorSubRateParams* masterState = nullptr;
    RhythmicStepGeneratorSubRateParams* leaderState = nullptr; // shares its random step maps
    RhythmicStepGeneratorSubRateParams* self = nullptr;
    LaneSequencePositionData lanePositions[kNumLanePositions];
    TimingLaneParams timing;
    float shapeValue = 1.0f;

    /** The position record of a lane index 0 to 7; null outside. */
    LaneSequencePositionData* GetLanePosition(int laneIndex)
    {
        if(laneIndex == kTimingLaneIndex)
            return &timing.position;
        return laneIndex >= 0 && laneIndex < kNumLanePositions ? &lanePositions[laneIndex] : nullptr;
    }
    const LaneSequencePositionData* GetLanePosition(int laneIndex) const
    {
        return const_cast<RhythmicStepGeneratorSubRateParams*>(this)->GetLanePosition(laneIndex);
    }

    /** Gives every map entry of the positions back to the pool and sets their map indexes to -1. */
    void ReturnStepListMapEntries(RhythmicStepGeneratorStepListMapPool& pool);
};
} // namespace Orvane
