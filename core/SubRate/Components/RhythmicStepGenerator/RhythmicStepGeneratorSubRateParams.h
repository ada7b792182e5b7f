#pragma once
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/LaneSequencePositionData.h"

#include <cstdint>

namespace Orvane
{
class RhythmicStepGenerator;
class RhythmicStepGeneratorStepListMapPool;
class Voice;

/** The timing lane's record in the generator's state; its position comes first. Times are in clocks in TEMPO mode
    and in ticks in TIME mode. */
struct TimingLaneParams
{
    LaneSequencePositionData position; // its map index is the timing lane's random-map entry
    int32_t recordedLength = 9;        // the duration value the current length was computed from
    int32_t recordedMultiplier = 0;
    float gateLength = 0.0f;
    float gateProgress = 0.0f; // 0 to 1; 1 once the gate has ended
    float stepProgress = 0.0f; // 1 - step remaining / step duration
    float releaseLevel = 1.0f; // 0 after start
    int32_t startClockWhole = 0;
    float startClockFraction = 0.0f;
    double setupClock = 0.0;
    double stepRemaining = 0.0;
    double stepDuration = 0.0;
    float gateRemaining = 0.0f;
    bool crossfadeActive = false;
    int32_t crossfadeLength = 0; // ticks
    int32_t nextCrossfadeLength = 0;
    double crossfadeClockRate = 0.0; // clocks per tick when the crossfade was set up
    int32_t crossfadeRemaining = 0;
    float fadeOutLevel = 0.0f;
    float fadeInLevel = 0.0f;
    float fadeOutShape = 0.0f; // shape percent x 0.01
    float fadeInShape = 0.0f;
    float nextFadeOutShape = 0.0f;
    float nextFadeInShape = 0.0f;
    float swingOffset = 0.0f; // clocks
    float nextSwingOffset = 0.0f;
    double masterRemaining = 0.0;
    double masterDuration = 0.0;
    bool preStarted = false;
    int32_t currentStep = 0;
    double delayedStartCountdown = 0.0; // clocks until a delayed start joins the master voice's grid
};

/** The fixed-mod step-sequencer lane's record in the generator's state. */
struct FixedModStepSeqParams
{
    float heldValue[4] = {};       // per voice index
    float preDrawnFactor[4] = {};  // per voice index
    float preDrawnFlag[4] = {};    // per voice index
    int32_t captureStatus[4] = {}; // per output index
    int32_t captureStartStep[4] = {};
    int32_t captureRepeatCount[4] = {};
    Voice* captureVoice = nullptr;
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
    float shapeValue = 1.0f;      // written every tick by the shape lane
    float shapeStartPhase = 0.0f; // degrees
    float heldStepValue = 0.0f;
    int32_t startX = 0; // start point of the vector-envelope lane's glide
    int32_t startY = 0;
    int32_t currentStepVoice = 0; // which of the two step voices plays the current step
    Voice* stepVoices[2] = {nullptr, nullptr};
    FixedModStepSeqParams fixedModStepSeq;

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

    /** Copies voice lane from of source into lane to (the lane's flags as 0 or all bits), then the state held once
        per block whole. */
    void CopyLane(int to, int from, const RhythmicStepGeneratorSubRateParams& source);

    /** When the master state exists, belongs to the same generator, has started, and has another voice id or a master
        of its own: takes over its lane 0 of the base fields (active mask, outputs, random state), its step-setup
        counter, the seven lane positions and the timing record, so the voice goes on where the master voice is.
        Returns whether it copied. */
    bool MasterToSlaveCopy();

    /** Gives every map entry of the positions back to the pool and sets their map indexes to -1. */
    void ReturnStepListMapEntries(RhythmicStepGeneratorStepListMapPool& pool);
};
} // namespace Orvane
