#pragma once
#include "Util/FloatVectorBase.h"

namespace Orvane
{
class SampleBase;

/** One key zone of a multisample: its key range, pitch, levels, relative parameter offsets and the sample it plays.
    Read-only; any thread. */
class MultiSampleKeyZoneBase
{
public:
    virtual ~MultiSampleKeyZoneBase() = default;

    virtual int GetTuneTenthsOfCents() const = 0;
    virtual int GetOriginalKey() const = 0;
    virtual int GetBottomKey() const = 0;
    virtual int GetTopKey() const = 0;
    virtual bool GetFixedPitch() const = 0;
    // Left and right level offsets as fractions (signed percent / 100); a missing value is 0.
    virtual void GetRelativeLevel(float& left, float& right) const = 0;
    virtual int GetRelativePan() const = 0;
    virtual int GetRelativeFilterCutoff() const = 0;
    virtual int GetRelativeResonance() const = 0;
    virtual int GetRelativeAttack() const = 0;
    virtual int GetRelativeDecay() const = 0;
    virtual int GetRelativeDrive() const = 0;
    virtual int GetRelativeLowBoost() const = 0;
    virtual int GetChannelSelect() const = 0; // 0 both, 1 left, 2 right
    virtual bool HasRelativeSettings() const = 0;

    // The levels as four lanes: left, right, 0, 0.
    FloatVectorBase GetRelativeLevel() const;
    // The sample the zone plays; null when its reference is out of range.
    virtual SampleBase* GetSample() const = 0;
};
} // namespace Orvane
