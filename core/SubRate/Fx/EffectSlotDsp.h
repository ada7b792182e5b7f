#pragma once
#include <atomic>

namespace Orvane
{
/** The audio-thread side of an effect slot as its effect's DSP sees it: whether the slot is active (its effect
    runs). The sub-rate thread sets the flag; the audio thread reads it while it processes the slot. */
class EffectSlotDsp
{
public:
    bool IsActive() const { return mActive.load(std::memory_order_acquire); }
    void SetActive(bool active) { mActive.store(active, std::memory_order_release); }

private:
    std::atomic<bool> mActive{false};
};
} // namespace Orvane
