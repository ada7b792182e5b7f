#pragma once
#include "Util/FloatVectorBase.h"

namespace Orvane
{
/** The curve of 0 ... 127 values: 0 to 0.5 over 0 to 64, then 0.5 to 1 over 64 to 127. */
inline FloatVectorBase MidiValueCurve(FloatVectorBase v)
{
    const FloatVectorBase low = v * FloatVectorBase(0.0078125f);
    const FloatVectorBase high = v * FloatVectorBase(0.007936508f) - FloatVectorBase(0.007936597f);
    const BoolVectorBase isHigh = v > FloatVectorBase(64.0f);
    return FloatVectorBase(_mm_blendv_ps(low.GetNative(), high.GetNative(), isHigh.GetNativeFloat()));
}

inline float MidiValueCurve(float v)
{
    return v <= 64.0f ? v * 0.0078125f : v * 0.007936508f - 0.007936597f;
}

/** A count n as a source value: (max(n, 1) - 1) / 100. */
inline float ModulationCountValue(int n)
{
    return static_cast<float>((n > 1 ? n : 1) - 1) / 100.0f;
}
} // namespace Orvane
