#pragma once
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <cstdint>

namespace Orvane
{
/** The LFO's block for one voice vector: the triggered base block, then per lane the voice-variation draws, the
    phase (0 ... 2^31 - 1, one cycle being 2^31), the phase at the start of the tick, the clocks carried over by
    the tempo-synchronised advance, the random levels and speed (Q13), the wrap mask, the delay countdown in LFO
    ticks, the fade level and its increment per tick, and whether the lane follows Sync Notes. Built zeroed. */
struct alignas(16) LfoSubRateParams : ModulatorWithTriggerBaseSubRateParams
{
    FloatVectorBase frequencyVariation;
    FloatVectorBase delayVariation;
    FloatVectorBase fadeVariation;
    IntVectorBase phase;
    IntVectorBase previousPhase;
    alignas(16) double syncResidue[4] = {};
    FloatVectorBase previousRandomLevel;
    FloatVectorBase currentRandomLevel;
    IntVectorBase randomSpeed;
    IntVectorBase wrapMask;
    IntVectorBase delayCountdown;
    FloatVectorBase fadeLevel;
    FloatVectorBase fadeIncrement;
    uint8_t syncNotes[4] = {};

    /** What a start clears of the LFO's own lane fields; the rest is set by the trigger. */
    void ClearOwnLane(int lane)
    {
        fadeLevel.SetLane(lane, 0.0f);
        fadeIncrement.SetLane(lane, 0.0f);
        syncNotes[lane] = 0;
    }

    /** Every field of the lane, the base's included; masks as 0 or all bits. */
    void CopyLane(int to, int from, const LfoSubRateParams& source)
    {
        ModulatorWithTriggerBaseSubRateParams::CopyLane(to, from, source);
        frequencyVariation.SetLane(to, source.frequencyVariation[from]);
        delayVariation.SetLane(to, source.delayVariation[from]);
        fadeVariation.SetLane(to, source.fadeVariation[from]);
        phase.SetLane(to, source.phase[from]);
        previousPhase.SetLane(to, source.previousPhase[from]);
        syncResidue[to] = source.syncResidue[from];
        previousRandomLevel.SetLane(to, source.previousRandomLevel[from]);
        currentRandomLevel.SetLane(to, source.currentRandomLevel[from]);
        randomSpeed.SetLane(to, source.randomSpeed[from]);
        wrapMask.SetLane(to, source.wrapMask[from] != 0 ? -1 : 0);
        delayCountdown.SetLane(to, source.delayCountdown[from]);
        fadeLevel.SetLane(to, source.fadeLevel[from]);
        fadeIncrement.SetLane(to, source.fadeIncrement[from]);
        syncNotes[to] = source.syncNotes[from];
    }
};
} // namespace Orvane
