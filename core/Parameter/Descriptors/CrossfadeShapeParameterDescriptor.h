#pragma once
#include "Parameter/BasicParameterDescriptor.h"

namespace Orvane
{
/** A crossfade's curve from -100 (logarithmic, "Log") over 0 ("Linear") to 100 (exponential, "Exp"); values between
    read as signed integers. Immutable after construction; any thread. */
class CrossfadeShapeParameterDescriptor : public IntegerParameterDescriptor
{
public:
    CrossfadeShapeParameterDescriptor(const char* name, bool canModulate, bool smooth);

    /** Not clipped; a value of another kind reads "Linear". */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** A text holding "Log", "Linear" or "Exp" (in that order, case-sensitive) gives -100, 0 or 100; else the
        decimal number rounded (held within the int range), or 0. Not clipped. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;

    static CrossfadeShapeParameterDescriptor CrossfadeShapeInstance; // "Crossfade Shape", smoothed
};
} // namespace Orvane
