#pragma once
#include "Parameter/IntParameterDescriptor.h"

#include <string>

namespace Orvane
{
class MultiSampleBase;

/** "1st", "2nd", "3rd", then the decimal digits and "th" ("4th", "11th"). */
std::string MakeOrdinalNumberString(int n);

/** The start-offset choice of one object, offered from what its multisample has: 0 the normal start ("Off"), 1 ... 6
    the additional start offsets, 7 and 8 the multisample's last two start offsets (stored as legato and loop
    only). Stored as the StartOffset numbers of the multisample set's velocity zone. Per object: the owner calls
    UpdateMultiSample on a control thread; reads follow on any thread. */
class StartOffsetParameterDescriptor : public IntParameterDescriptor
{
public:
    StartOffsetParameterDescriptor();
    /** The same under another name (static text). */
    explicit StartOffsetParameterDescriptor(const char* name);

    /** Takes the count of valid start offsets of the multisample (none without one). */
    void UpdateMultiSample(const MultiSampleBase* multiSample);

    int GetMinValue() const override { return 0; }
    int GetMaxValue() const override { return 8; }
    ParameterType GetParameterType() const override { return StringList; }
    /** 0 (and a value that is not an integer) always; 1 ... 6 up to the count of additional offsets; 7 with a
        second start offset, 8 with a first. */
    bool IsValidValue(const ParameterValue& value) const override;
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** The valid value whose text the text is; 0 when none. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    int GetMaxTextLength() const override { return 9; }
    /** 0 → 0, 7 → 1, 8 → 2, 1 ... 6 → 10 ... 15, anything else → 0. */
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;
    /** 0, 1, 2 → 0, 7, 8; 10 ... 15 → 1 ... 6; anything else → 0. */
    ParameterValue ConvertValueFromStorage(const ParameterValue& stored) const override;

    int GetValidStartOffsetCount() const { return mValidStartOffsetCount; }
    bool HasFirstStartOffset() const { return mHasFirstStartOffset; }
    bool HasSecondStartOffset() const { return mHasSecondStartOffset; }

private:
    int mValidStartOffsetCount = 0; // additional start offsets offered, 0 ... 6
    bool mHasFirstStartOffset = false;
    bool mHasSecondStartOffset = false;
};
} // namespace Orvane
