#include "Engine/SystemPreferences.h"

#include "Engine/SystemPreferencesDescriptors.h"

namespace Orvane
{
void SystemPreferences::SetMasterTuneCents(int cents)
{
    ParameterValue value = ParameterValue::Int32(cents);
    ParamDescMasterTune.ClipValue(value);
    masterTuneCents.store(value.GetInt32(), std::memory_order_relaxed);
}

void SystemPreferences::SetQvnHoldTimeHalfSeconds(int halfSeconds)
{
    ParameterValue value = ParameterValue::Int32(halfSeconds);
    QvnHoldTimeDescriptor.ClipValue(value);
    qvnHoldTimeHalfSeconds.store(value.GetInt32(), std::memory_order_relaxed);
}

float SystemPreferences::GetMasterTune() const
{
    return (float) GetMasterTuneCents() * 0.01f;
}

int SystemPreferences::GetQvnHoldTicks() const
{
    // Half seconds × 24000 samples, in 128-sample ticks rounded up; the clipped range keeps it within int.
    return (GetQvnHoldTimeHalfSeconds() * 24000 + 127) / 128;
}
} // namespace Orvane
