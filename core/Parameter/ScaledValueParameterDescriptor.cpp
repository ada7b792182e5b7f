/*
 * Builds integer descriptors for real quantities scaled by N, and a taper that approximates an
 * exponential curve with a few break points. The taper constructor does all its work once, through
 * AddBreakPoint; afterwards the inherited transforms interpolate linearly between the points. The
 * descriptor constructor scales and rounds the real range, then completes its text and modulation
 * setup in its body.
 */
#include "Parameter/ScaledValueParameterDescriptor.h"

#include <cmath>

namespace Orvane
{
template <int N>
ScaledValueParameterDescriptorSupport<N>::ExpPiecewiseControlTaper::ExpPiecewiseControlTaper(
    const ParameterDescriptor& descriptor, float realMinimum, float realMaximum, float curve)
    : curve(curve)
{
    // The curve constant must be above 0, since the logarithms below divide by it. It and the
    // exponent scale cancel out of the result except for rounding.
    const float a = realMinimum;
    const float b = realMaximum;
    const float c = curve;
    const float k = exponentScale;
    const float scale = (float) N;
    const float fractions[3] = {0.25f, 0.5f, 0.75f};

    // Values above 0: (a + 1) ((b + 1) / (a + 1))^p - 1 in real units.
    const auto addRising = [&](float from, float to, float start, float width)
    {
        // Interpolates between the logarithms of both ends, shifted by 1 so that 0 has a finite
        // one. For N = 10 and a range of 0 to 15, the three points are 10, 30 and 70.
        const float l0 = k * std::log((from + 1.0f) / c);
        const float l1 = k * std::log((to + 1.0f) / c);
        for(float p : fractions)
            AddBreakPoint(
                start + width * p,
                ParameterValue::Int32((int32_t) std::rint(scale * (c * std::exp((l0 + p * (l1 - l0)) / k) - 1.0f))),
                0.0f);
    };
    // The mirror image for values below 0.
    const auto addFalling = [&](float from, float to, float start, float width)
    {
        // Here 1 minus the value is interpolated, so the steps get finer towards 0: for N = 10,
        // -15 to 0 gives -70, -30 and -10.
        const float l0 = k * std::log((1.0f - from) / c);
        const float l1 = k * std::log((1.0f - to) / c);
        for(float p : fractions)
            AddBreakPoint(
                start + width * p,
                ParameterValue::Int32((int32_t) std::rint(scale * (1.0f - c * std::exp((l0 + p * (l1 - l0)) / k)))),
                0.0f);
    };

    AddBreakPoint(0.0f, descriptor.GetMinValueAsParameterValue(), 0.0f);
    if(a >= 0.0f)
    {
        addRising(a, b, 0.0f, 1.0f);
    }
    else if(b < 0.0f)
    {
        addFalling(a, b, 0.0f, 1.0f);
    }
    else
    {
        // This equals -a / (b - a): a range of -5 to 15 has its 0 at 0.25. A maximum of exactly 0
        // also comes here; zero is then 1 and the rising half has no width.
        const float zero = 0.5f - (a + b) * 0.5f / (b - a);
        addFalling(a, 0.0f, 0.0f, zero);
        AddBreakPoint(zero, ParameterValue::Int32(0), 0.0f);
        addRising(0.0f, b, zero, 1.0f - zero);
    }
    // Both ends take the descriptor's own limits instead of the curve, so the travel ends exactly
    // on them.
    AddBreakPoint(1.0f, descriptor.GetMaxValueAsParameterValue(), 0.0f);
}

template <int N>
ScaledValueParameterDescriptor<N>::ScaledValueParameterDescriptor(const char* name, float realMinimum,
                                                                  float realMaximum, bool showPlus,
                                                                  const ParameterTextConverter* text, bool canModulate,
                                                                  bool smooth)
    : BasicParameterDescriptor(name, (int) std::lroundf(realMinimum * (float) N),
                               (int) std::lroundf(realMaximum * (float) N), text, NumericInt,
                               &ScaledValueParameterDescriptorSupport<N>::sParameterStorageConverter, false, smooth),
      ScaledValueParameterDescriptorSupport<N>(showPlus)
{
    // The default text is a member of the support base, built after the basic descriptor: set it here, and make
    // the intensity descriptor only now, so that it takes over the text actually used.
    if(text == nullptr)
        textConverter = &this->defaultTextConverter;
    if(canModulate)
        CreateModulationIntensityDescriptor();
}

// The member definitions are in this source file, so another N links only if it is instantiated
// here; the header's extern list goes with these lines.
template class ScaledValueParameterDescriptorSupport<1>;
template class ScaledValueParameterDescriptorSupport<2>;
template class ScaledValueParameterDescriptorSupport<10>;
template class ScaledValueParameterDescriptorSupport<100>;
template class ScaledValueParameterDescriptorSupport<1000>;
template class ScaledValueParameterDescriptor<1>;
template class ScaledValueParameterDescriptor<2>;
template class ScaledValueParameterDescriptor<10>;
template class ScaledValueParameterDescriptor<100>;
template class ScaledValueParameterDescriptor<1000>;
} // namespace Orvane
