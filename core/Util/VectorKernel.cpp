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

template <>
FloatVectorBase VectorKernel::Exp2<4u>(FloatVectorBase x)
{
    const FloatVectorBase h = Clamp(x, FloatVectorBase(-127.0f), FloatVectorBase(128.0f)); // NaN takes -127
    const FloatVectorBase whole = RoundHalfAwayFromZero(h);
    const FloatVectorBase r = h - whole; // -0.5 ... 0.5

    // 2^r = (Q + P) / (Q - P) = 1 + 2P / (Q - P) for a Padé form in r.
    const FloatVectorBase q = r * r;
    const FloatVectorBase p =
        r * ((FloatVectorBase(0.023093348f) * q + FloatVectorBase(20.202066f)) * q + FloatVectorBase(1513.9069f));
    const FloatVectorBase denominator = FloatVectorBase(233.1842f) * q + FloatVectorBase(4368.2114f) - p;
    const FloatVectorBase fraction =
        FloatVectorBase(1.0f) + FloatVectorBase(2.0f) * p * ReciprocalEstimateRefined(denominator);

    // 2^n as two halves, so that n = 128 with a negative fraction stays finite and n = -127 gives the subnormal.
    const IntVectorBase n = whole.TruncateToInt();
    const IntVectorBase half = n >> 1;
    return fraction * FloatVectorBase::FromBits((half + IntVectorBase(127)) << 23) *
           FloatVectorBase::FromBits((n - half + IntVectorBase(127)) << 23);
}

} // namespace VectorMath
} // namespace Orvane
