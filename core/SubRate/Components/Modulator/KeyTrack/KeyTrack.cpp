/*
 * Turns a lane's key-track note into a modulation value with a line bent at three keys.
 * CalculateKeyTrackValue does the work, both when a lane starts and on each tick, and reads the
 * raw parameter values directly. Edits pass through HandleChildValueAboutToChange, which keeps the
 * three keys in order, and Recall depends on that limiting when it chooses its own order. The ends
 * of the slope range act as infinite slopes, which make the output a step.
 */
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"
#include "SubRate/Modulation/ModulationSourceData.h"

#include <algorithm>
#include <cstdio>

namespace Orvane
{
namespace
{
// Must agree with the 12.01 bounds in the descriptor's constructor, since UpdateEnablement
// compares raw values with it.
constexpr int kKeyTrackInfiniteSlope = 1201; // hundredths; the ends of the slope range
// The largest finite slope: raw 1200 gives 12.00 and is still linear, while raw 1201 gives 12.01,
// exceeds the limit and counts as infinite.
constexpr float kKeyTrackSlopeLimit = 12.0f;
constexpr float kKeyTrackOutputPerSemitone = 0.016666668f; // a slope of 1.00 reaches full scale in 60 semitones

// -1 or +1 for an infinite slope, else 0 (and slope in real units).
int KeyTrackInfinity(int hundredths, float& slope)
{
    slope = (float) hundredths / 100.0f;
    if(slope < -kKeyTrackSlopeLimit)
        return -1;
    if(slope > kKeyTrackSlopeLimit)
        return 1;
    return 0;
}
} // namespace

KeyTrackSlopeParameterDescriptor::KeyTrackSlopeParameterDescriptor()
    : ScaledValueParameterDescriptor<100>("KeyTrack Slope", -12.01f, 12.01f, true, nullptr, false, true)
{
}

// Raw 250 reads "+2.50", 50 reads "0.50" and -50 reads "-0.50"; only the two end values become
// "-Inf" and "+Inf".
std::string KeyTrackSlopeParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    const int hundredths = value.GetInt32();
    if(hundredths <= GetMinValue())
        return "-Inf";
    if(hundredths >= GetMaxValue())
        return "+Inf";
    char text[16];
    std::snprintf(text, sizeof text, hundredths >= 100 ? "+%.2f" : "%.2f", (double) hundredths / 100.0);
    return text;
}

KeyTrackSlopeParameterDescriptor KeyTrack::ParamDescSlope;

KeyTrack::KeyTrack() : StorableServerObject("Key Track", 1)
{
    const ParameterDescriptor* key = &MidiKeyParameterDescriptor::NonModulatableStandardRangeInstance;
    RegisterParameter(mLowSlope, "Low Slope", &ParamDescSlope, ParameterValue::Int32(-100), Enabled);
    RegisterParameter(mLowKey, "Low Key", key, ParameterValue::Int32(36), Enabled);
    RegisterParameter(mLowMidSlope, "Low-Mid Slope", &ParamDescSlope, ParameterValue::Int32(-100), Enabled);
    RegisterParameter(mMidKey, "Mid Key", key, ParameterValue::Int32(60), Enabled);
    RegisterParameter(mMidHighSlope, "Mid-High Slope", &ParamDescSlope, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mHighKey, "High Key", key, ParameterValue::Int32(84), Enabled);
    RegisterParameter(mHighSlope, "High Slope", &ParamDescSlope, ParameterValue::Int32(100), Enabled);
}

KeyTrack::~KeyTrack()
{
    // Called while the parameters and the overrides of this class still exist; in a base
    // destructor both would be gone.
    PrepareForDestruction();
}

const char* KeyTrack::GetModulatorTypeName() const
{
    return "Key Track";
}

ModulationSourceCategory KeyTrack::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryKeyTrack;
}

// The distance is measured outward from the mid key on either side, so a positive slope raises the
// output both above and below it. With the default keys and slopes, note 48 gives (60 - 48) x -1 =
// -12 semitones and -12 / 60 = -0.2.
float KeyTrack::CalculateKeyTrackValue(float x) const
{
    const float mid = (float) mMidKey.GetRawValue();
    // Tested before the slopes, so the mid key itself reads 0 even between two infinite slopes.
    if(x == mid)
        return 0.0f;
    float d;
    float inner;
    float outer;
    if(x < mid)
    {
        // An infinite inner slope settles the result for its whole side, before the outer key and
        // slope are read.
        if(const int infinity = KeyTrackInfinity(mLowMidSlope.GetRawValue(), inner); infinity != 0)
            return (float) infinity;
        const float low = (float) mLowKey.GetRawValue();
        if(x >= low)
            d = (mid - x) * inner;
        else
        {
            if(const int infinity = KeyTrackInfinity(mLowSlope.GetRawValue(), outer); infinity != 0)
                return (float) infinity;
            // The inner segment counts in full and the outer slope continues from its end, so the
            // line has no step at the low key. With the defaults, note 30 gives 6 x -1 + -1 x 24 =
            // -30, which is -0.5.
            d = (low - x) * outer + inner * (mid - low);
        }
    }
    else
    {
        if(const int infinity = KeyTrackInfinity(mMidHighSlope.GetRawValue(), inner); infinity != 0)
            return (float) infinity;
        const float high = (float) mHighKey.GetRawValue();
        if(x <= high)
            d = (x - mid) * inner;
        else
        {
            if(const int infinity = KeyTrackInfinity(mHighSlope.GetRawValue(), outer); infinity != 0)
                return (float) infinity;
            d = (x - high) * outer + inner * (high - mid);
        }
    }
    return std::clamp(d * kKeyTrackOutputPerSemitone, -1.0f, 1.0f);
}

void KeyTrack::DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params, int lane)
{
    params->activeMask.SetLane(lane, -1);
    params->outputs[0].value.SetLane(lane, CalculateKeyTrackValue(data->GetKeyTrackNotes()[lane]));
    params->outputs[0].second.SetLane(lane, 0.0f);
}

void KeyTrack::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                              IntVectorBase activeMask)
{
    const FloatVectorBase notes = data->GetKeyTrackNotes();
    float values[4];
    // Fractional notes are evaluated lane by lane, and inactive lanes are written as 0 so that no
    // old value stays behind.
    for(int lane = 0; lane < 4; ++lane)
        values[lane] = activeMask[lane] == -1 ? CalculateKeyTrackValue(notes[lane]) : 0.0f;
    params->outputs[0].value = FloatVectorBase(values[0], values[1], values[2], values[3]);
    params->outputs[0].second = FloatVectorBase(0.0f);
}

void KeyTrack::Store(VelkProtocolMessage::KeyTrack& message) const
{
    mLowSlope.StoreParameter(message.mutable_low_slope());
    mLowKey.StoreParameter(message.mutable_low_key());
    mLowMidSlope.StoreParameter(message.mutable_low_mid_slope());
    mMidKey.StoreParameter(message.mutable_mid_key());
    mMidHighSlope.StoreParameter(message.mutable_mid_high_slope());
    mHighKey.StoreParameter(message.mutable_high_key());
    mHighSlope.StoreParameter(message.mutable_high_slope());
}

void KeyTrack::Recall(const VelkProtocolMessage::KeyTrack& message)
{
    // Keys are limited against their current neighbours, so a neighbour that blocks the stored mid
    // key has to move first. From 36/60/84 to 90/96/100, the high key goes to 100 first, then the
    // mid key can reach 96 and the low key 90. Taken low key first, the 90 would have stopped at
    // 60.
    const int storedMid = message.mid_key().value();
    if(mLowKey.GetRawValue() >= storedMid)
        mLowKey.RecallParameter(message.low_key());
    if(storedMid >= mHighKey.GetRawValue())
        mHighKey.RecallParameter(message.high_key());
    mMidKey.RecallParameter(message.mid_key());
    // Both outer keys are recalled again now that the mid key is in place, because neither may
    // have been moved above.
    mLowKey.RecallParameter(message.low_key());
    mHighKey.RecallParameter(message.high_key());
    mLowSlope.RecallParameter(message.low_slope());
    mLowMidSlope.RecallParameter(message.low_mid_slope());
    mMidHighSlope.RecallParameter(message.mid_high_slope());
    mHighSlope.RecallParameter(message.high_slope());
}

void KeyTrack::HandleChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    const int key = newValue.GetInt32();
    if(child == &mLowKey)
        newValue = ParameterValue::Int32(std::min(key, mMidKey.GetRawValue()));
    else if(child == &mMidKey)
        newValue = ParameterValue::Int32(std::clamp(key, mLowKey.GetRawValue(), mHighKey.GetRawValue()));
    else if(child == &mHighKey)
        newValue = ParameterValue::Int32(std::max(key, mMidKey.GetRawValue()));
    StorableServerObject::HandleChildValueAboutToChange(child, newValue);
}

void KeyTrack::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(child == &mLowMidSlope || child == &mMidHighSlope)
        UpdateEnablement();
    StorableServerObject::HandleChildValueChanged(child, changeType);
}

void KeyTrack::UpdateEnablement()
{
    // Matches the early returns of CalculateKeyTrackValue: past an infinite inner slope the outer
    // key and slope have no influence on the output.
    const auto finite = [](const IntParameter& slope)
    { return slope.GetRawValue() > -kKeyTrackInfiniteSlope && slope.GetRawValue() < kKeyTrackInfiniteSlope; };
    const bool low = finite(mLowMidSlope);
    mLowKey.SetEnabled(low);
    mLowSlope.SetEnabled(low);
    const bool high = finite(mMidHighSlope);
    mHighKey.SetEnabled(high);
    mHighSlope.SetEnabled(high);
}
} // namespace Orvane
