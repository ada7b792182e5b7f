#pragma once
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** Pan from -100 (full left) to 100 (full right), shown as "L50", "C0", "R100"; stored as the float value.
    Immutable after construction; any thread. */
class PanParameterDescriptor : public ScaledValueParameterDescriptor<1>
{
public:
    PanParameterDescriptor(const char* name, bool canModulate, bool smooth);

    int GetCoarseChangeMultiplier() const override { return 10; }
    int GetMaxTextLength() const override { return 4; }
    std::string GetUnitText() const override { return {}; }
    /** 0 and values of other kinds read "C0", v < 0 reads "L" and -v, v > 0 reads "R" and v. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** Trimmed, any case: "C0" is 0, "L" or "R" before an integer gives it leftwards or rightwards, other text reads
        as an integer ("," thousands separator), or 0 when it does not parse. Not clipped. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;

    static PanParameterDescriptor Instance;               // "Pan", modulatable, smoothed
    static PanParameterDescriptor NonModulatableInstance; // "Pan", smoothed
};
} // namespace Orvane
