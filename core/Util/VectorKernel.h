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
};

template <>
FloatVectorBase VectorKernel::Log2<4u>(FloatVectorBase x);

} // namespace VectorMath
} // namespace Orvane
