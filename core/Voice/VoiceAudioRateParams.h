#pragma once
#include <array>
#include <cstdint>

namespace Orvane
{
class SoundingVoiceVector;

/** The audio-rate data of a voice vector that the sub-rate side writes: the back pointer to its vector, the time
    stamp of the last release, steal or free, and a gate per lane (nonzero while the lane's voice sounds).
    Threads: written on the sub-rate thread. */
struct VoiceAudioRateParams
{
    /** Sets the time stamp to the vector's context's current sub-rate tick (0 without one) and returns it. */
    uint32_t TouchTimeStamp();

    SoundingVoiceVector* mVector = nullptr;
    uint32_t mTimeStamp = 0;
    std::array<int32_t, 4> mGate{};
};
} // namespace Orvane
