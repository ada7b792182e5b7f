/*
 * Converts a start offset choice to text and storage numbers and back, offering only what the
 * current multisample has. UpdateMultiSample sets a count and two flags, which the validity test
 * and the texts then read, so the text of a value can change with the multisample. The storage
 * conversions ignore that state, so a stored choice survives even while it is not offered.
 */
#include "Bank/StartOffsetParameterDescriptor.h"
#include "Bank/PCM/MultiSampleBase.h"

#include "Bank/PCM/MultiSampleSet.pb.h"

#include <algorithm>
#include <cstdint>

namespace Orvane
{
namespace
{
using StoredStartOffset = VelkProtocolMessage::MultiSampleSet::VelocityZone;

constexpr int kStartOffsetLegato = 7;
constexpr int kStartOffsetLoopOnly = 8;
constexpr int kMaxAdditionalStartOffsets = 6;

int StartOffsetOf(const ParameterValue& value)
{
    // A value of another type counts as 0, the normal start.
    return value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
}
} // namespace

std::string MakeOrdinalNumberString(int n)
{
    // The descriptor asks for 8 at most, six additional offsets plus two, so larger numbers get no
    // endings of their own.
    switch(n)
    {
    case 1:
        return "1st";
    case 2:
        return "2nd";
    case 3:
        return "3rd";
    default:
        return std::to_string(n) + "th";
    }
}

StartOffsetParameterDescriptor::StartOffsetParameterDescriptor() : IntParameterDescriptor("Start Offset") {}

StartOffsetParameterDescriptor::StartOffsetParameterDescriptor(const char* name) : IntParameterDescriptor(name) {}

void StartOffsetParameterDescriptor::UpdateMultiSample(const MultiSampleBase* multiSample)
{
    // Cleared first, so that a null multisample leaves only 0 valid.
    mValidStartOffsetCount = 0;
    mHasFirstStartOffset = false;
    mHasSecondStartOffset = false;
    if(multiSample == nullptr)
        return;
    const int n = multiSample->GetValidStartOffsets();
    mHasFirstStartOffset = n >= 1;
    mHasSecondStartOffset = n >= 2;
    // Two of the offsets belong to values 7 and 8, and the rest are additional: 5 valid offsets
    // give 3, 1 gives 0 and 12 is capped at 6.
    mValidStartOffsetCount = std::min(std::max(n - 2, 0), kMaxAdditionalStartOffsets);
}

bool StartOffsetParameterDescriptor::IsValidValue(const ParameterValue& value) const
{
    const int v = StartOffsetOf(value);
    if(v == 0)
        return true;
    if(v >= 1 && v <= kMaxAdditionalStartOffsets)
        return v <= mValidStartOffsetCount;
    // Value 7 needs two valid offsets but 8 only one, so a multisample with a single offset offers
    // 8 and not 7.
    if(v == kStartOffsetLegato)
        return mHasSecondStartOffset;
    if(v == kStartOffsetLoopOnly)
        return mHasFirstStartOffset;
    return false;
}

// Values 7 and 8 are numbered after the additional offsets: with 3 of those they read "4th" and
// "5th", with none but both flags set "1st" and "2nd". Validity is not tested here.
std::string StartOffsetParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    const int v = StartOffsetOf(value);
    const int count = mValidStartOffsetCount;
    if(v >= 1 && v <= kMaxAdditionalStartOffsets)
        return MakeOrdinalNumberString(v);
    if(v == kStartOffsetLegato)
    {
        if(count > 0)
            return MakeOrdinalNumberString(count + 1);
        return mHasSecondStartOffset ? "1st" : "Off";
    }
    if(v == kStartOffsetLoopOnly)
    {
        if(count > 0)
            return MakeOrdinalNumberString(count + 2);
        if(mHasSecondStartOffset)
            return "2nd";
        return mHasFirstStartOffset ? "1st" : "Off";
    }
    return "Off";
}

ParameterValue StartOffsetParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    for(int v = 0; v <= GetMaxValue(); ++v)
    {
        const ParameterValue value = ParameterValue::Int32(v);
        // Validity has to be tested along with the text, because a value that is not offered can
        // share it: with 3 additional offsets both 4 and 7 read "4th", and only 7 is valid.
        if(IsValidValue(value) && ConvertValueToText(value) == text)
            return value;
    }
    return ParameterValue::Int32(0);
}

ParameterValue StartOffsetParameterDescriptor::ConvertValueToStorage(const ParameterValue& value) const
{
    const int v = StartOffsetOf(value);
    if(v == kStartOffsetLegato)
        return ParameterValue::Int32(StoredStartOffset::START_OFFSET_LEGATO);
    if(v == kStartOffsetLoopOnly)
        return ParameterValue::Int32(StoredStartOffset::START_OFFSET_LOOP_ONLY);
    if(v >= 1 && v <= kMaxAdditionalStartOffsets)
        return ParameterValue::Int32(StoredStartOffset::START_OFFSET_FIRST_ADDITIONAL + v - 1);
    return ParameterValue::Int32(StoredStartOffset::START_OFFSET_NORMAL);
}

ParameterValue StartOffsetParameterDescriptor::ConvertValueFromStorage(const ParameterValue& stored) const
{
    const int s = StartOffsetOf(stored);
    if(s == StoredStartOffset::START_OFFSET_LEGATO)
        return ParameterValue::Int32(kStartOffsetLegato);
    if(s == StoredStartOffset::START_OFFSET_LOOP_ONLY)
        return ParameterValue::Int32(kStartOffsetLoopOnly);
    // Computed in 64 bits, since a stored number near the lowest int would overflow in the
    // subtraction. A stored 12 gives 12 - 10 + 1 = 3.
    const int64_t additional = (int64_t) s - StoredStartOffset::START_OFFSET_FIRST_ADDITIONAL + 1;
    if(additional >= 1 && additional <= kMaxAdditionalStartOffsets)
        return ParameterValue::Int32((int32_t) additional);
    return ParameterValue::Int32(0);
}
} // namespace Orvane
