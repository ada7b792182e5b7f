#pragma once
#include <atomic>
#include <cstdint>

namespace Orvane
{
/** The engine's fixed limits: a configuration record of twelve values, of which the maximum number of voices, of
    streaming buffers and of notes for fixed polyphony are read. The record holds kDefaultConfiguration unless a
    test replaces a value. Any thread. */
class SynthLimits
{
public:
    static constexpr int kNumConfigurationValues = 12;
    static constexpr int32_t kDefaultConfiguration[kNumConfigurationValues] = {4, 1, 96, 1, 4, 3, 14, 96, 0, 0, 0, 0};
    static constexpr int kMaxNumVoicesIndex = 2;
    static constexpr int kMaxNumStreamingBuffersIndex = 7;
    static constexpr int kMaxNumNotesForFixedPolyIndex = 8;

    static int GetMaxNumVoices() { return Get(kMaxNumVoicesIndex); }
    static int GetMaxNumStreamingBuffers() { return Get(kMaxNumStreamingBuffersIndex); }
    static int GetMaxNumNotesForFixedPoly() { return Get(kMaxNumNotesForFixedPolyIndex); }

    /** For tests: replaces value `index` (0 .. 11; others are ignored) of the record until the next reset. */
    static void SetConfigurationValue(int index, int32_t value);
    /** Restores every value of kDefaultConfiguration. */
    static void ResetConfiguration();

private:
    static int Get(int index) { return sConfiguration[index].load(std::memory_order_relaxed); }

    static std::atomic<int32_t> sConfiguration[kNumConfigurationValues];
};
} // namespace Orvane
