#pragma once
#include "Util/LinkedList.h"
#include <cstdint>

namespace Orvane
{
/** Four voices processed together. What the engine's cost control uses of it: the synthesis thread that processes
    the vector, the vector's cost and its place in that thread's cost-sorted list (see SynthesisThread).

    Owned by the voice engine and changed on the thread that frees and steals voices. */
class SoundingVoiceVector
{
public:
    SoundingVoiceVector() = default;
    SoundingVoiceVector(const SoundingVoiceVector&) = delete;
    SoundingVoiceVector& operator=(const SoundingVoiceVector&) = delete;

    // The key of the synthesis thread's list: the vector's current cost.
    int32_t GetSortKeyVectorCost() const { return mCost; }

    int32_t mSynthesisThreadIndex = 0; // index into the audio thread manager's synthesis threads
    int32_t mCost = 0;                 // cost of the vector while any lane is used
    LinkedListLink<SoundingVoiceVector> mSynthesisThreadLink{this};
};
} // namespace Orvane
