#pragma once
#include "Util/FloatVectorBase.h"

namespace Orvane
{
namespace VectorMath
{

/** Fast per-lane math kernels for the engine's four-lane vectors. Any thread; no shared state. */
class VectorKernel
{
public:
    // Base-2 logarithm of every lane, with about 12 bits of precision (it uses the reciprocal estimate).
    // Lanes at or below the smallest normal float, negative lanes and NaN give log2 of that float, about -126.
    template <unsigned NumLanes = 4u>
    static FloatVectorBase Log2(FloatVectorBase x);

    // 2 to the power of every lane, the lanes first clamped to -127 ... 128 (NaN counts as -127). A rational
    // approximation on the fraction, whose division is the reciprocal estimate refined by one Newton step: relative
    // error below 1e-5 wherever the result is a normal float.
    template <unsigned NumLanes = 4u>
    static FloatVectorBase Exp2(FloatVectorBase x);
};

template <>
FloatVectorBase VectorKernel::Log2<4u>(FloatVectorBase x);
template <>
FloatVectorBase VectorKernel::Exp2<4u>(FloatVectorBase x);

} // namespace VectorMath
} // namespace Orvane
