#pragma once
#include "Parameter/BasicParameterDescriptor.h"

namespace Orvane
{
/** An on/off switch (parameter type Toggle): 1 reads "On", 0 "Off", other ints the empty text. Text is read by the
    integer text, so only "1" turns it on: the texts are for showing, not for reading back. Immutable after
    construction; any thread. */
class BoolParameterDescriptor : public BasicParameterDescriptor
{
public:
    BoolParameterDescriptor(const char* name, bool canModulate);

    /** Not clipped; a value of another kind reads "Off". */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    int GetMaxTextLength() const override { return 3; }

    static BoolParameterDescriptor ModulatableInstance;    // "Bool Modulatable"
    static BoolParameterDescriptor NonModulatableInstance; // "Bool Non-Modulatable"
};
} // namespace Orvane
