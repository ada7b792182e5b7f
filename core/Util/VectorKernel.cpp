#include "Util/VectorKernel.h"

namespace Orvane
{
namespace VectorMath
{

template <>
FloatVectorBase VectorKernel::Log2<4u>(FloatVectorBase x)
{
    const FloatVectorBase smallestNormal(1.17549435e-38f);
    x = Max(x, smallestNormal); // NaN lanes take the second operand

    const IntVectorBase bits = x.ToBits();
    const IntVectorBase exponentBits(0x7f800000);
    const FloatVectorBase mantissa = FloatVectorBase::FromBits(bits.AndNot(exponentBits) | IntVectorBase(0x3f800000));
    const FloatVectorBase exponent = FloatVectorBase::FromInt((bits.ShiftRightLogical(23) & IntVectorBase(255)) - 127);

    // ln m = 2 atanh((m - 1) / (m + 1)) by a rational approximation in z = 2 (m - 1) / (m + 1).
    const FloatVectorBase z = (FloatVectorBase(2.0f) * mantissa - FloatVectorBase(2.0f)) *
                              ReciprocalEstimate(mantissa + FloatVectorBase(1.0f));
    const FloatVectorBase z2 = z * z;
    const FloatVectorBase numerator =
        z * z2 * (((FloatVectorBase(-0.78958029f) * z2 + FloatVectorBase(16.386665f)) * z2) - FloatVectorBase(64.141f));
    const FloatVectorBase denominator =
        (FloatVectorBase(-35.672279f) * z2 + FloatVectorBase(312.09378f)) * z2 - FloatVectorBase(769.69196f);
    const FloatVectorBase lnMantissa = z + numerator * ReciprocalEstimate(denominator);
    return lnMantissa * FloatVectorBase(1.442695f) + exponent;
}

} // namespace VectorMath
} // namespace Orvane
