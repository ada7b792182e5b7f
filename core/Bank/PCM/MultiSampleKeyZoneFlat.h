#pragma once
#include "Bank/PCM/FlatSampleBank_generated.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"

namespace Orvane
{
/** The key zone view over a flat bank's KeyZone table. Read-only; any thread. */
class MultiSampleKeyZoneFlat : public MultiSampleKeyZoneBase
{
public:
    // sample: the view of the zone's sample reference, null when it is out of range.
    MultiSampleKeyZoneFlat(const VelkFlatSampleBank::KeyZone* table, SampleBase* sample);

    using MultiSampleKeyZoneBase::GetRelativeLevel;
    int GetTuneTenthsOfCents() const override;
    int GetOriginalKey() const override { return table->original_key(); }
    int GetBottomKey() const override { return table->bottom_key(); }
    int GetTopKey() const override { return table->top_key(); }
    bool GetFixedPitch() const override { return table->fixed_pitch(); }
    void GetRelativeLevel(float& left, float& right) const override;
    int GetRelativePan() const override;
    int GetRelativeFilterCutoff() const override;
    int GetRelativeResonance() const override;
    int GetRelativeAttack() const override;
    int GetRelativeDecay() const override;
    int GetRelativeDrive() const override;
    int GetRelativeLowBoost() const override;
    int GetChannelSelect() const override;
    bool HasRelativeSettings() const override { return table->relative_parameters() != nullptr; }
    SampleBase* GetSample() const override { return sample; }

private:
    int Relative(float (VelkFlatSampleBank::RelativeParameters::*field)() const) const;

    const VelkFlatSampleBank::KeyZone* const table;
    SampleBase* const sample;
};
} // namespace Orvane
