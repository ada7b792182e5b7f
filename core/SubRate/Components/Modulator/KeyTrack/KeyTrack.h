#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <string>

namespace Orvane
{
/** "KeyTrack Slope": hundredths, -1201 ... 1201, not modulatable, smoothed, stored as value / 100. The two end
    values stand for infinite slopes ("-Inf", "+Inf"). */
class KeyTrackSlopeParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    KeyTrackSlopeParameterDescriptor();
    /** "-Inf" / "+Inf" at the ends; otherwise two decimals, with "+" from 1.00 up. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
};

/** The key-tracking modulator: 0 at "Mid Key", linear in the played note with four slopes over the ranges bounded
    by "Low Key", "Mid Key" and "High Key" (a slope of 1.00 moves the output 1/60 per semitone, outward from the
    mid key), limited to -1 ... 1. It follows each lane's key-track note on every tick, so glides move it.

    Threads: construction, edits, Store and Recall on the editing thread; the block on the sub-rate thread. */
class KeyTrack : public StorableServerObject<VelkProtocolMessage::KeyTrack, ModulatorBase, false>
{
public:
    KeyTrack();
    ~KeyTrack() override;

    const char* GetModulatorTypeName() const override; // "Key Track"
    ModulationSourceCategory GetModulationSourceCategory() const override;

    /** The lane becomes active with its output at the lane's key-track note. */
    void DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params, int lane) override;
    /** Active lanes follow their key-track notes, the others read 0; jumps are 0. */
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;

    /** The output for a note (fractional notes allowed). */
    float CalculateKeyTrackValue(float note) const;

    void Store(VelkProtocolMessage::KeyTrack& message) const override;
    /** Keys first, in an order that keeps the stored keys whatever the current ones; then the slopes. Absent
        fields read as 0. */
    void Recall(const VelkProtocolMessage::KeyTrack& message) override;

    /** Keeps low key <= mid key <= high key: a key moved past its neighbour stops there. */
    void HandleChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    /** An infinite inner slope disables the outer key and slope of its side. */
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    IntParameter& GetLowSlope() { return mLowSlope; }
    IntParameter& GetLowKey() { return mLowKey; }
    IntParameter& GetLowMidSlope() { return mLowMidSlope; }
    IntParameter& GetMidKey() { return mMidKey; }
    IntParameter& GetMidHighSlope() { return mMidHighSlope; }
    IntParameter& GetHighKey() { return mHighKey; }
    IntParameter& GetHighSlope() { return mHighSlope; }

    static KeyTrackSlopeParameterDescriptor ParamDescSlope;

private:
    void UpdateEnablement();

    IntParameter mLowSlope;
    IntParameter mLowKey;
    IntParameter mLowMidSlope;
    IntParameter mMidKey;
    IntParameter mMidHighSlope;
    IntParameter mHighKey;
    IntParameter mHighSlope;
};
} // namespace Orvane
