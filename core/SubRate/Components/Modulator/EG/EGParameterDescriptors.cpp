/*
 * Defines the parameter descriptors for envelope levels and curves, which fix the range and, for
 * whole-number curves, the displayed text. The two level descriptors share one base and the two
 * curve descriptors one template, so each constructor mostly just picks arguments. A single
 * constant instance of each is defined at the end.
 */
#include "SubRate/Components/Modulator/EG/EGParameterDescriptors.h"

#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

#include <memory>

namespace Orvane
{
namespace
{
constexpr int kEGUnipolarExtendedIntensityRange = 150;
constexpr int kEGCurveUnits = 10;
} // namespace

ParameterDescriptorEGBipolarLevel::ParameterDescriptorEGBipolarLevel()
    : ParameterDescriptorEGLevelBase("EG Level Bipolar", -100.0f, 100.0f, true, nullptr, true, true)
{
}

EGUnipolarExtendedLevelModulationIntensityParameterDescriptor::
    EGUnipolarExtendedLevelModulationIntensityParameterDescriptor(const IntParameterDescriptor* target)
    : ModulationIntensityParameterDescriptor(target, nullptr, nullptr, 0)
{
}

// Together with the maximum this overrides the range with a fixed one, symmetric about zero,
// whatever target was passed in.
int EGUnipolarExtendedLevelModulationIntensityParameterDescriptor::GetMinValue() const
{
    return -kEGUnipolarExtendedIntensityRange;
}

int EGUnipolarExtendedLevelModulationIntensityParameterDescriptor::GetMaxValue() const
{
    return kEGUnipolarExtendedIntensityRange;
}

ParameterDescriptorEGUnipolarExtendedLevel::ParameterDescriptorEGUnipolarExtendedLevel()
    : ParameterDescriptorEGLevelBase("EG Level Unipolar Extended", 0.0f, 100.0f, false, nullptr, false, true)
{
    // Created in the body because it takes this descriptor as its target, so the base must be
    // constructed first; ownership is handed over with the pointer.
    SetModulationIntensityDescriptor(
        std::make_unique<EGUnipolarExtendedLevelModulationIntensityParameterDescriptor>(this));
}

std::string EGCurveTextConverter::ConvertValueToText(int value) const
{
    std::string text = std::to_string(value);
    // Only the ends get a suffix: 0 gives "0 (linear)", 10 gives "10 (exp/log)", 4 stays "4".
    if(value <= 0)
        text += " (linear)";
    else if(value >= kEGCurveUnits)
        text += " (exp/log)";
    return text;
}

int EGCurveTextConverter::ConvertTextToValue(const std::string& text) const
{
    // The whole text, suffix included, goes to the integer converter, which alone decides the
    // result.
    return IntegerNumberParameterTextConverter<false>::Instance.ConvertTextToValue(text);
}

// Constant initialization makes the converter ready before the dynamically initialized descriptors
// that keep its address.
template <int N, bool Annotated>
constinit const EGCurveTextConverter ParameterDescriptorEGCurveBase<N, Annotated>::sAnnotatedTextConverter{};

template <int N, bool Annotated>
ParameterDescriptorEGCurveBase<N, Annotated>::ParameterDescriptorEGCurveBase(const char* name, bool smooth)
    : ScaledValueParameterDescriptor<N>(name, 0.0f, static_cast<float>(kEGCurveUnits), false,
                                        Annotated ? &sAnnotatedTextConverter : nullptr, true, smooth)
{
}

// The template's members are defined in this source file, so another combination of arguments
// needs its own instantiation here to link.
template class ParameterDescriptorEGCurveBase<1, true>;
template class ParameterDescriptorEGCurveBase<10, false>;

ParameterDescriptorEGCurve::ParameterDescriptorEGCurve() : ParameterDescriptorEGCurveBase("EG Curve Integer", false) {}

ParameterDescriptorEGCurveTenths::ParameterDescriptorEGCurveTenths()
    : ParameterDescriptorEGCurveBase("EG Curve Tenths", true)
{
}

const ParameterDescriptorEGBipolarLevel ParameterDescriptorEGBipolarLevel::Instance;
const ParameterDescriptorEGUnipolarExtendedLevel ParameterDescriptorEGUnipolarExtendedLevel::Instance;
const ParameterDescriptorEGCurve ParameterDescriptorEGCurve::Instance;
const ParameterDescriptorEGCurveTenths ParameterDescriptorEGCurveTenths::Instance;
} // namespace Orvane
