/*
 * Holds the twelve limit values as separate relaxed atomics: one thread can replace or reset
 * values while others read them, but a reader gets no consistent view of the whole record.
 */
#include "Engine/SynthLimits.h"

namespace Orvane
{
// Constant-initialised, so initialisers of other globals can already read the limits.
std::atomic<int32_t> SynthLimits::sConfiguration[kNumConfigurationValues] = {
    kDefaultConfiguration[0], kDefaultConfiguration[1], kDefaultConfiguration[2],  kDefaultConfiguration[3],
    kDefaultConfiguration[4], kDefaultConfiguration[5], kDefaultConfiguration[6],  kDefaultConfiguration[7],
    kDefaultConfiguration[8], kDefaultConfiguration[9], kDefaultConfiguration[10], kDefaultConfiguration[11],
};

void SynthLimits::SetConfigurationValue(int index, int32_t value)
{
    if(index >= 0 && index < kNumConfigurationValues)
        sConfiguration[index].store(value, std::memory_order_relaxed);
}

void SynthLimits::ResetConfiguration()
{
    for(int i = 0; i < kNumConfigurationValues; ++i)
        sConfiguration[i].store(kDefaultConfiguration[i], std::memory_order_relaxed);
}
} // namespace Orvane
