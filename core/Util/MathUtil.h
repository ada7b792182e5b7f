#pragma once

namespace Orvane
{

/** Mathematical constants and the floating-point mode of the engine's threads. */
namespace MathUtil
{

template <typename T>
inline constexpr T Pi = static_cast<T>(3.141592653589793238462643383279502884L);

// Sets flush-to-zero and denormals-are-zero and masks all six floating-point exceptions in the calling thread's
// SSE control register, keeping its other bits (rounding mode, sticky flags). Affects the calling thread only.
void ConfigureMath();

} // namespace MathUtil
} // namespace Orvane
