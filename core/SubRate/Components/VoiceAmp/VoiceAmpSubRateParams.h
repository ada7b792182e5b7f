#pragma once

namespace Orvane
{
/** The sub-rate state of a voice amplifier. Here: the constants of its level-scaling envelope. */
struct VoiceAmpSubRateParams
{
    struct LevelScalingEnvelope
    {
        /** The smallest decrement of the envelope: 1 - the largest float below 1, 2^-24. */
        static constexpr float MinDec = 1.0f - 0x1.fffffep-1f;
    };
};
} // namespace Orvane
