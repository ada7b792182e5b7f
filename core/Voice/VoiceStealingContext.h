#pragma once
#include "MIDI/MidiMessage.h"

#include <cstdint>

namespace Orvane
{
class TimbreVoiceAllocator;
struct PatchVoiceRequirements;

/** One stealing request to the voice pool: what must be freed (voices, voice cost, voice vectors, fixed cost), who
    asks (a timbre and its note-on, may be none) and what has been freed so far. The pool lowers the demands as it
    steals and counts the voices it took. Threads: the sub-rate thread. */
class VoiceStealingContext
{
public:
    /** requester and requirements may be null; the note-on is copied (a message too long for the inline buffer
        leaves it empty). Every demand starts at 0. */
    VoiceStealingContext(TimbreVoiceAllocator* requester, PatchVoiceRequirements* requirements,
                         const MidiMessage& noteOn);

    VoiceStealingContext(const VoiceStealingContext&) = delete;
    VoiceStealingContext& operator=(const VoiceStealingContext&) = delete;

    /** The requester's note: the second byte of the note-on; 0 without one. */
    int GetRequesterNote() const { return mNoteOn.GetSize() >= 2 ? mNoteOn.GetData()[1] : 0; }

    /** True once a retrigger satisfied the request or the voice count is reached, or when no voice cost, vector
        and fixed cost is still demanded; a requirement whose patch fills a partly used vector needs one vector
        (and its cost) less. */
    bool IsStealingComplete() const;

    TimbreVoiceAllocator* mRequester;
    PatchVoiceRequirements* mRequirements;
    MidiMessage mNoteOn;
    int32_t mNumVoicesToSteal = 0; // 0: no voice-count target
    bool mTryRetrigger = false;
    int32_t mCostToSteal = 0;
    int32_t mVectorsToSteal = 0;
    int32_t mFixedCostToSteal = 0;
    int32_t mNumVoicesStolen = 0;
    bool mDone = false;
};
} // namespace Orvane
