#pragma once
#include "Util/LinkedList.h"
#include "Voice/SoundingVoiceVector.h"
#include <cstdint>

namespace Orvane
{
/** The voice vectors that one synthesis thread processes: a list ascending by vector cost (a vector whose cost
    changes goes in front of the vectors of equal cost) and the sum of their costs.

    Used on the thread that allocates, frees and steals voices; nothing here locks or allocates. */
class SynthesisThread
{
public:
    SynthesisThread() = default;
    SynthesisThread(const SynthesisThread&) = delete;
    SynthesisThread& operator=(const SynthesisThread&) = delete;

    // Inserts a vector that is on no list in sorted position and adds its cost to the total.
    void AddSoundingVoiceVector(SoundingVoiceVector* vector);

    // Takes a vector of this thread's list out of it and subtracts its cost; a vector not on the list is left alone.
    void RemoveSoundingVoiceVector(SoundingVoiceVector* vector);

    // Changes the cost of a vector of this thread's list by `delta` (and the total with it) and moves the vector to
    // its sorted position; a vector not on the list is left alone.
    void AdjustSoundingVoiceVectorCost(SoundingVoiceVector* vector, int delta);

    const LinkedList<SoundingVoiceVector>& GetSoundingVoiceVectors() const { return soundingVoiceVectors; }
    int32_t GetTotalCost() const { return totalCost; }

private:
    LinkedList<SoundingVoiceVector> soundingVoiceVectors;
    int32_t totalCost = 0;
};
} // namespace Orvane
