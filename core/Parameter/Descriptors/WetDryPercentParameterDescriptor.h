#pragma once
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/StorageConverters/ScaledFloatParameterStorageConverter.h"

namespace Orvane
{
/** The wet/dry text: -100 "-Wet", 0 "Dry", 100 "Wet", v > 0 "v:100-v" (30:70), v < 0 "v:v+100" (-30:70). Reading,
    trimmed and in any case: "DRY", "WET", "-WET", else the first integer of the text (30:70 gives 30), else 50.
    Stateless; any thread. */
class WetDryPercentParameterTextConverter : public ParameterTextConverter
{
public:
    constexpr WetDryPercentParameterTextConverter() = default;

    std::string ConvertValueToText(int value) const override;
    int ConvertTextToValue(const std::string& text) const override;
};

/** The wet share of an effect's output in percent; the bipolar form goes down to -100 ("-Wet"). Always modulatable
    and smoothed; stored as the float percent; coarse step 10. Immutable after construction; any thread. */
class WetDryPercentParameterDescriptor : public BasicParameterDescriptor
{
public:
    WetDryPercentParameterDescriptor(const char* name, int min, int max);

    int GetCoarseChangeMultiplier() const override { return 10; }
    std::string GetUnitText() const override { return {}; }

    static const WetDryPercentParameterTextConverter sParameterTextConverter;
    static const ScaledFloatParameterStorageConverter<1> sParameterStorageConverter;

    static WetDryPercentParameterDescriptor UnipolarInstance; // "Wet/Dry Unipolar", 0..100
    static WetDryPercentParameterDescriptor BipolarInstance;  // "Wet/Dry Bipolar", -100..100
};
} // namespace Orvane
