#pragma once
#include "SubRate/Modulation/ModulationSourceData.h"

namespace Orvane
{
/** A channel's values standing in for the modulation data of a voice vector: no voices, no notes. Holds a
    reference to the values, which must outlive it. */
class ChannelSourceData : public ModulationSourceData
{
public:
    explicit ChannelSourceData(const ModulationChannelValues& channelValues) : channel(channelValues) {}
    const ModulationChannelValues& GetChannelValues() const override { return channel; }
    IntVectorBase GetNoteNumbers() const override { return IntVectorBase(0); }
    IntVectorBase GetVelocities() const override { return IntVectorBase(0); }
    IntVectorBase GetReleaseVelocities() const override { return IntVectorBase(0); }
    FloatVectorBase GetPolyAftertouch() const override { return FloatVectorBase(0.0f); }
    const ModulationState* GetModulationState() const override { return nullptr; }
    int GetNumProgramVoices() const override { return 0; }
    bool HasPerformance() const override { return false; }
    int GetPerformanceHeldNoteCount() const override { return 0; }
    int GetPerformanceNumSoundingVoices() const override { return 0; }
    float GetPerformanceTempo() const override { return 0.0f; }
    const Engine* GetEngine() const override { return nullptr; }

private:
    const ModulationChannelValues& channel;
};
} // namespace Orvane
