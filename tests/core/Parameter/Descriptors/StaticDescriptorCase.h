#pragma once
#include "Parameter/ParameterDescriptor.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "core/Parameter/ParameterValuePrinter.h"

#include <gtest/gtest.h>

#include <string>

namespace TestSupport
{
/** A static descriptor as a table row: what it must carry, and whether its value texts read back. */
struct StaticDescriptorCase
{
    const Orvane::ParameterDescriptor* descriptor;
    const char* name;
    int min;
    int max;
    Orvane::ParameterDescriptor::ParameterType type;
    bool canModulate;
    bool smooth;
    const char* unit;
    int coarse;
    Orvane::ParameterValue::Type stored;
    bool textReadsBack = true;
};

// The row's name, registration, range, type, flags, unit and coarse step; its minimum, maximum and middle value
// round-trip through storage and, where the row says so, through text.
inline void ExpectStaticDescriptor(const StaticDescriptorCase& c)
{
    using Orvane::ParameterValue;
    const Orvane::ParameterDescriptor& d = *c.descriptor;
    SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(d.GetId()));
    EXPECT_STREQ(d.GetName(), c.name);
    EXPECT_EQ(Orvane::ParameterDescriptorMap::GetInstance()->FindObject(d.GetId()), &d);
    EXPECT_EQ(d.GetMinValue(), c.min);
    EXPECT_EQ(d.GetMaxValue(), c.max);
    EXPECT_EQ(d.GetParameterType(), c.type);
    EXPECT_EQ(d.CanModulate(), c.canModulate);
    EXPECT_EQ(d.GetModulationIntensityDescriptor() != nullptr, c.canModulate);
    EXPECT_EQ(d.ShouldSmooth(), c.smooth);
    EXPECT_EQ(d.GetUnitText(), c.unit);
    EXPECT_EQ(d.GetCoarseChangeMultiplier(), c.coarse);

    for(const int v : {c.min, c.max, c.min + (c.max - c.min) / 2})
    {
        SCOPED_TRACE(v);
        const ParameterValue value = ParameterValue::Int32(v);
        const ParameterValue stored = d.ConvertValueToStorage(value);
        EXPECT_EQ(stored.GetType(), c.stored);
        EXPECT_EQ(d.ConvertValueFromStorage(stored), value);
        const std::string text = d.ConvertValueToText(value);
        EXPECT_FALSE(text.empty());
        if(c.textReadsBack)
        {
            EXPECT_EQ(d.ConvertTextToValue(text), value) << text;
        }
    }
}
} // namespace TestSupport
