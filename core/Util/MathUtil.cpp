#include "Util/MathUtil.h"
#include <xmmintrin.h>

namespace Orvane
{
namespace MathUtil
{

void ConfigureMath()
{
    constexpr unsigned int flushToZero = 0x8000;
    constexpr unsigned int denormalsAreZero = 0x0040;
    // invalid, denormal, divide-by-zero, overflow, underflow and precision
    constexpr unsigned int allExceptionMasks = 0x1f80;
    _mm_setcsr(_mm_getcsr() | flushToZero | denormalsAreZero | allExceptionMasks);
}

} // namespace MathUtil
} // namespace Orvane
