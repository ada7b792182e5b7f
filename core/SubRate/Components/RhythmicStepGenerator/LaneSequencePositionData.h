#pragma once
#include <cstdint>

namespace Orvane
{
/** Where one lane of a rhythmic step generator stands for one voice: the step in sequence order (before any random
    mapping), the loop bookkeeping and the lane's entry of the step-order map pool. Plain data inside the generator's
    state; written by the sub-rate thread only. */
struct LaneSequencePositionData
{
    static constexpr int kEndlessLoops = 2147483647;

    int32_t step = 0;
    int32_t loopsRemaining = 0; // kEndlessLoops stands for endless
    bool initialised = false;   // set once the lane has started for this voice
    bool backward = false;      // moving backward inside the loop region
    bool running = false;       // false once the end is reached with no repeats left
    bool inLoop = false;        // inside the loop region with the loop in force
    int32_t lookAheadStep = 0;  // kept by lanes that prepare the next step's value
    union
    {
        int32_t stepValueInt = 0;
        float stepValueFloat;
    };
    int32_t mapIndex = -1; // entry of the map pool, -1 for none
    bool flag = false;

    /** Zeroed, with no map entry. */
    void Reset() { *this = LaneSequencePositionData(); }
};
} // namespace Orvane
