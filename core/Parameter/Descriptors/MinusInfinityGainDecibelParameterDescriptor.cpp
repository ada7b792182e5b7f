/*
 * Turns a gain held as an integer in tenths of a decibel into text, a stored number, a control
 * position and a linear level, with -850 as silence throughout. The constructor fixes the range
 * and plugs in the converters and the taper; the other methods only read them. For a playing
 * voice, GetLevelWithModulationsImp fetches a parameter's raw value and its four lane sums, and
 * GetLevelWithModulations adds them in tenths of a decibel before making the level.
 */
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include "Parameter/Descriptors/Gain.pb.h"
#include "Parameter/TextConverters/NumberText.h"
#include "Util/VectorKernel.h"

#include <cmath>

namespace Orvane
{
namespace
{
constexpr int32_t kMinusInfinity = -850;                  // -85.0 dB
constexpr int32_t kModulationFloor = -1000;               // -100.0 dB
// A level is 10^(value / 200), which equals exp(value × this constant): -60, or -6.0 dB, gives
// exp(-0.691), about 0.50.
constexpr float kTenthDecibelToNaturalLog = 0.011512926f; // ln(10) / 200

// Intensities read in decibels; they are stored as plain float decibels.
constinit const DecimalNumberParameterTextConverter gainIntensityTextConverter(10, true);
// Constant initialisation makes both intensity converters ready before
// VolumeParameterDescriptor::Instance, built during dynamic initialisation, takes their addresses.
constinit const ScaledFloatParameterStorageConverter<10> gainIntensityStorageConverter;

// Rounds rather than truncates, so that a float product just below a whole tenth does not lose
// one.
int MinusInfinityGainMaxValue(float maximumDecibels)
{
    return (int) std::rint(10.0f * maximumDecibels);
}
} // namespace

VolumeParameterDescriptor VolumeParameterDescriptor::Instance("Volume Decibel", 0.0f, true);

std::string MinusInfinityGainDecibelParameterDescriptor::GainParameterTextConverter::ConvertValueToText(int value) const
{
    if(value < kMinusInfinity + 1)
        return "-Inf";
    return DecimalNumberParameterTextConverter::ConvertValueToText(value);
}

int MinusInfinityGainDecibelParameterDescriptor::GainParameterTextConverter::ConvertTextToValue(
    const std::string& text) const
{
    // Tested before any number is parsed, so that the text ConvertValueToText gives for silence
    // reads back as -850.
    if(NumberText::ToUpper(NumberText::Trim(text)) == "-INF")
        return kMinusInfinity;
    return DecimalNumberParameterTextConverter::ConvertTextToValue(text);
}

ParameterValue MinusInfinityGainDecibelParameterDescriptor::GainStorageConverter::ConvertValueToStorage(
    const ParameterDescriptor& descriptor, const ParameterValue& value) const
{
    // -849 is stored as -84.9, but -850 bypasses the scaling and gets the marker for silence
    // instead of -85.0.
    if(value.GetInt32() < kMinusInfinity + 1)
        return ParameterValue::Float((float) VelkProtocolMessage::Gain::MINUS_INFINITY_THRESHOLD_DB);
    return ScaledFloatParameterStorageConverter<10>::ConvertValueToStorage(descriptor, value);
}

MinusInfinityGainDecibelParameterDescriptor::GainControlTaper::GainControlTaper(const ParameterDescriptor& descriptor,
                                                                                float maximumDecibels)
{
    const auto add = [this](float position, int32_t value)
    { AddBreakPoint(position, ParameterValue::Int32(value), 0.0f); };
    add(0.0f, kMinusInfinity);
    // With a maximum of 0 dB, -40.0 dB sits at 0.15 and -6.0 dB at 0.85, so 70 % of the travel
    // covers the 34 dB between them.
    if(maximumDecibels <= 0.0f)
    {
        add(0.15f, -400);
        add(0.85f, -60);
    }
    else if(maximumDecibels <= 6.0f)
    {
        add(0.15f, -400);
        add(0.75f, -60);
    }
    else
    {
        add(0.1f, -400);
        add(0.7f, -60);
        // Above a 6 dB maximum, +6.0 dB has its own point, which leaves the last twentieth of the
        // travel for the gains beyond it.
        add(0.95f, 60);
    }
    AddBreakPoint(1.0f, descriptor.GetMaxValueAsParameterValue(), 0.0f);
}

MinusInfinityGainDecibelParameterDescriptor::GainModulationIntensityParameterDescriptor::
    GainModulationIntensityParameterDescriptor(const MinusInfinityGainDecibelParameterDescriptor* target)
    : ModulationIntensityParameterDescriptor(target, &gainIntensityTextConverter, &gainIntensityStorageConverter, 0)
{
}

// The base gets the maximum as tenths already rounded, so that the taper built next sees the final range.
MinusInfinityGainDecibelParameterDescriptor::MinusInfinityGainDecibelParameterDescriptor(const char* name,
                                                                                         float maximumDecibels,
                                                                                         bool canModulate)
    : GainDecibelParameterDescriptorBase(name, -85.0f, (float) MinusInfinityGainMaxValue(maximumDecibels) / 10.0f,
                                         nullptr, false, true),
      gainControlTaper(*this, maximumDecibels)
{
    min = kMinusInfinity;
    max = MinusInfinityGainMaxValue(maximumDecibels);
    // Both converters are members of this object, so these pointers hold only while the descriptor
    // stays at its address.
    textConverter = &gainParameterTextConverter;
    storageConverter = &gainStorageConverter;
    if(canModulate)
        SetModulationIntensityDescriptor(std::make_unique<GainModulationIntensityParameterDescriptor>(this));
}

const ParameterControlTaper* MinusInfinityGainDecibelParameterDescriptor::GetControlTaper() const
{
    return &gainControlTaper;
}

int MinusInfinityGainDecibelParameterDescriptor::GetMinValueForModulation() const
{
    return kModulationFloor;
}

FloatVectorBase
MinusInfinityGainDecibelParameterDescriptor::GetLevelWithModulations(int32_t value,
                                                                     FloatVectorBase normalizedModulationSum) const
{
    // The scalar path needs all four lanes unmodulated; one moving lane sends the whole vector
    // through the steps below, where a lane with sum 0 keeps its value.
    if((normalizedModulationSum == FloatVectorBase(0.0f)).All())
    {
        if(value < kMinusInfinity + 1)
            return FloatVectorBase(0.0f);
        return FloatVectorBase(std::exp((float) value * kTenthDecibelToNaturalLog));
    }

    const ModulationIntensityParameterDescriptor* intensity = GetModulationIntensity();
    // Without an intensity the magnitude 0 cancels the sums, and each lane gives the level of the
    // plain value.
    const float magnitude = intensity != nullptr ? (float) intensity->GetMagnitude() : 0.0f;
    const FloatVectorBase modulation = normalizedModulationSum * FloatVectorBase(magnitude);

    // A silent value that is raised starts from the modulation floor, so that it fades in rather than jumps.
    const FloatVectorBase raisedFromSilence = FloatVectorBase((float) kModulationFloor);
    FloatVectorBase start((float) value);
    // At -850 a modulation of +400 starts from -1000 and reaches -600, a level of 0.001. One of
    // +100 ends at -900, is clamped to -850 and stays silent, so it takes more than +150 to be
    // heard. The strict comparison leaves lowered or unmoved lanes at -850.
    if(value <= kMinusInfinity)
        start = Select(modulation > FloatVectorBase(0.0f), raisedFromSilence, start);
    const FloatVectorBase x =
        Clamp(start + modulation, FloatVectorBase((float) GetMinValue()), FloatVectorBase((float) GetMaxValue()));

    // Dividing by ln 2 turns the exponent of e into one of 2, as Exp2 needs: -600 gives -6.908 /
    // 0.693 = -9.97, and 2^-9.97 is about 0.001.
    const FloatVectorBase exponent = x * FloatVectorBase(kTenthDecibelToNaturalLog) / FloatVectorBase(0.6931472f);
    const FloatVectorBase gain = VectorMath::VectorKernel::Exp2(exponent);
    // Without this a lane at -850 would give 10^-4.25, about 0.00006, instead of true silence.
    return Select(x <= FloatVectorBase((float) kMinusInfinity), FloatVectorBase(0.0f), gain);
}

FloatVectorBase
MinusInfinityGainDecibelParameterDescriptor::GetLevelWithModulationsImp(const ModulatableIntParameterBase& parameter,
                                                                        const ModulationSourceData* data) const
{
    return GetLevelWithModulations(parameter.GetRawValue(), parameter.GetModulationsSumNormalized(data));
}
} // namespace Orvane
