#pragma once
#include <atomic>

namespace Orvane
{
/** The engine's view of the instrument's global settings, as far as the engine reads them: the master tune (whole
    cents, as its descriptor holds it) and the hold time of dying sounds (half seconds, as its descriptor holds it),
    each clipped to its descriptor's range when set.
    Any thread: the settings are set from edits and read on the sub-rate thread. */
class SystemPreferences
{
public:
    SystemPreferences() = default;

    void SetMasterTuneCents(int cents);
    int GetMasterTuneCents() const { return masterTuneCents.load(std::memory_order_relaxed); }
    void SetQvnHoldTimeHalfSeconds(int halfSeconds);
    int GetQvnHoldTimeHalfSeconds() const { return qvnHoldTimeHalfSeconds.load(std::memory_order_relaxed); }

    /** The master tune in semitones (cents × 0.01). */
    float GetMasterTune() const;
    /** The hold time in 128-sample ticks at 48000 Hz, rounded up. */
    int GetQvnHoldTicks() const;

private:
    std::atomic<int> masterTuneCents{0};
    std::atomic<int> qvnHoldTimeHalfSeconds{0};
};
} // namespace Orvane
