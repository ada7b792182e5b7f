#pragma once
#include "Util/BoolVectorBase.h"
#include "Util/IntVectorBase.h"
#include <smmintrin.h>

namespace Orvane
{

/** Four single-precision floats, one lane per voice of a voice vector. Every operation is the IEEE single-precision
    operation of each lane, so vector code gives the same bits as the scalar float expression it mirrors; only the
    reciprocal estimate is approximate, and only where it is asked for by name. Also holds the conversions between
    the float, integer and mask vectors. A value type: any thread, no shared state. */
class FloatVectorBase
{
public:
    FloatVectorBase() : value(_mm_setzero_ps()) {}
    FloatVectorBase(float all) : value(_mm_set1_ps(all)) {}
    FloatVectorBase(float lane0, float lane1, float lane2, float lane3) : value(_mm_setr_ps(lane0, lane1, lane2, lane3))
    {
    }
    explicit FloatVectorBase(__m128 native) : value(native) {}

    static FloatVectorBase Load(const float* source) { return FloatVectorBase(_mm_loadu_ps(source)); }
    static FloatVectorBase LoadAligned(const float* source) // source aligned to 16 bytes
    {
        return FloatVectorBase(_mm_load_ps(source));
    }
    void Store(float* destination) const { _mm_storeu_ps(destination, value); }
    void StoreAligned(float* destination) const { _mm_store_ps(destination, value); } // aligned to 16 bytes

    __m128 GetNative() const { return value; }

    float operator[](int lane) const
    {
        alignas(16) float lanes[4];
        StoreAligned(lanes);
        return lanes[lane];
    }
    void SetLane(int lane, float laneValue)
    {
        alignas(16) float lanes[4];
        StoreAligned(lanes);
        lanes[lane] = laneValue;
        value = _mm_load_ps(lanes);
    }

    // Conversions from integers: exact below 2^24, rounded to nearest (ties to even) above.
    static FloatVectorBase FromInt(IntVectorBase x) { return FloatVectorBase(_mm_cvtepi32_ps(x.GetNative())); }
    // The same bits read as floats, and back.
    static FloatVectorBase FromBits(IntVectorBase bits) { return FloatVectorBase(_mm_castsi128_ps(bits.GetNative())); }
    IntVectorBase ToBits() const { return IntVectorBase(_mm_castps_si128(value)); }

    // Conversions to integers. Out-of-range lanes and NaN give INT32_MIN unless the name says otherwise.
    IntVectorBase TruncateToInt() const { return IntVectorBase(_mm_cvttps_epi32(value)); }
    // Toward zero; lanes at or above 2^31 give INT32_MAX, lanes below -2^31 give INT32_MIN.
    IntVectorBase TruncateToIntSaturated() const
    {
        const __m128i tooLarge = _mm_castps_si128(_mm_cmpge_ps(value, _mm_set1_ps(2147483648.0f)));
        return IntVectorBase(_mm_xor_si128(_mm_cvttps_epi32(value), tooLarge)); // 0x80000000 ^ ~0 = INT32_MAX
    }
    IntVectorBase FloorToInt() const { return IntVectorBase(_mm_cvttps_epi32(_mm_floor_ps(value))); }
    // Nearest integer, halves to even, whatever the rounding mode of the thread.
    IntVectorBase RoundToInt() const
    {
        return IntVectorBase(_mm_cvttps_epi32(_mm_round_ps(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    }
    IntVectorBase RoundHalfAwayFromZeroToInt() const;

    FloatVectorBase operator+(FloatVectorBase other) const { return FloatVectorBase(_mm_add_ps(value, other.value)); }
    FloatVectorBase operator-(FloatVectorBase other) const { return FloatVectorBase(_mm_sub_ps(value, other.value)); }
    FloatVectorBase operator*(FloatVectorBase other) const { return FloatVectorBase(_mm_mul_ps(value, other.value)); }
    FloatVectorBase operator/(FloatVectorBase other) const { return FloatVectorBase(_mm_div_ps(value, other.value)); }
    FloatVectorBase operator-() const { return FloatVectorBase(_mm_xor_ps(value, _mm_set1_ps(-0.0f))); }
    FloatVectorBase& operator+=(FloatVectorBase other) { return *this = *this + other; }
    FloatVectorBase& operator-=(FloatVectorBase other) { return *this = *this - other; }
    FloatVectorBase& operator*=(FloatVectorBase other) { return *this = *this * other; }
    FloatVectorBase& operator/=(FloatVectorBase other) { return *this = *this / other; }

    // Ordered comparisons: false in lanes where either side is NaN (and != true there).
    BoolVectorBase operator==(FloatVectorBase other) const { return Mask(_mm_cmpeq_ps(value, other.value)); }
    BoolVectorBase operator!=(FloatVectorBase other) const { return Mask(_mm_cmpneq_ps(value, other.value)); }
    BoolVectorBase operator<(FloatVectorBase other) const { return Mask(_mm_cmplt_ps(value, other.value)); }
    BoolVectorBase operator<=(FloatVectorBase other) const { return Mask(_mm_cmple_ps(value, other.value)); }
    BoolVectorBase operator>(FloatVectorBase other) const { return Mask(_mm_cmpgt_ps(value, other.value)); }
    BoolVectorBase operator>=(FloatVectorBase other) const { return Mask(_mm_cmpge_ps(value, other.value)); }

private:
    static BoolVectorBase Mask(__m128 bits) { return BoolVectorBase(_mm_castps_si128(bits)); }

    __m128 value;
};

// Min(a, b) = a < b ? a : b and Max(a, b) = a > b ? a : b in every lane, so a NaN in either gives b.
inline FloatVectorBase Min(FloatVectorBase a, FloatVectorBase b)
{
    return FloatVectorBase(_mm_min_ps(a.GetNative(), b.GetNative()));
}
inline FloatVectorBase Max(FloatVectorBase a, FloatVectorBase b)
{
    return FloatVectorBase(_mm_max_ps(a.GetNative(), b.GetNative()));
}
// min(max(x, low), high)
inline FloatVectorBase Clamp(FloatVectorBase x, FloatVectorBase low, FloatVectorBase high)
{
    return Min(Max(x, low), high);
}
inline FloatVectorBase Abs(FloatVectorBase x)
{
    return FloatVectorBase(_mm_andnot_ps(_mm_set1_ps(-0.0f), x.GetNative()));
}
inline FloatVectorBase Sqrt(FloatVectorBase x)
{
    return FloatVectorBase(_mm_sqrt_ps(x.GetNative()));
}
inline FloatVectorBase Floor(FloatVectorBase x)
{
    return FloatVectorBase(_mm_floor_ps(x.GetNative()));
}
inline FloatVectorBase Ceil(FloatVectorBase x)
{
    return FloatVectorBase(_mm_ceil_ps(x.GetNative()));
}
inline FloatVectorBase Trunc(FloatVectorBase x)
{
    return FloatVectorBase(_mm_round_ps(x.GetNative(), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}
// Nearest integer, halves to even.
inline FloatVectorBase Round(FloatVectorBase x)
{
    return FloatVectorBase(_mm_round_ps(x.GetNative(), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
// Nearest integer, halves away from zero (exact for every float: x - trunc(x) has no rounding error).
inline FloatVectorBase RoundHalfAwayFromZero(FloatVectorBase x)
{
    const FloatVectorBase whole = Trunc(x);
    const FloatVectorBase signedOne =
        FloatVectorBase(_mm_or_ps(_mm_set1_ps(1.0f), _mm_and_ps(_mm_set1_ps(-0.0f), x.GetNative())));
    const BoolVectorBase half = Abs(x - whole) >= FloatVectorBase(0.5f);
    // Blended rather than added, so that -0.3 stays -0 as in scalar rounding.
    return FloatVectorBase(_mm_blendv_ps(whole.GetNative(), (whole + signedOne).GetNative(), half.GetNativeFloat()));
}
inline IntVectorBase FloatVectorBase::RoundHalfAwayFromZeroToInt() const
{
    return RoundHalfAwayFromZero(*this).TruncateToInt();
}

// The processor's reciprocal estimate (relative error below 1.5 x 2^-12); the bits may differ between processors.
inline FloatVectorBase ReciprocalEstimate(FloatVectorBase x)
{
    return FloatVectorBase(_mm_rcp_ps(x.GetNative()));
}
// The estimate r refined by one Newton step: r x (2 - x x r), about 23 bits.
inline FloatVectorBase ReciprocalEstimateRefined(FloatVectorBase x)
{
    const FloatVectorBase r = ReciprocalEstimate(x);
    return r * (FloatVectorBase(2.0f) - x * r);
}

// ifTrue in the lanes where the mask is set, ifFalse elsewhere.
inline FloatVectorBase Select(BoolVectorBase mask, FloatVectorBase ifTrue, FloatVectorBase ifFalse)
{
    return FloatVectorBase(_mm_blendv_ps(ifFalse.GetNative(), ifTrue.GetNative(), mask.GetNativeFloat()));
}

// Horizontal helpers, in lane order: ((lane0 op lane1) op lane2) op lane3, with Min and Max as above.
inline float HorizontalSum(FloatVectorBase x)
{
    alignas(16) float lanes[4];
    x.StoreAligned(lanes);
    return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}
inline float HorizontalMin(FloatVectorBase x)
{
    alignas(16) float lanes[4];
    x.StoreAligned(lanes);
    float result = lanes[0];
    for(int lane = 1; lane < 4; ++lane)
        result = result < lanes[lane] ? result : lanes[lane];
    return result;
}
inline float HorizontalMax(FloatVectorBase x)
{
    alignas(16) float lanes[4];
    x.StoreAligned(lanes);
    float result = lanes[0];
    for(int lane = 1; lane < 4; ++lane)
        result = result > lanes[lane] ? result : lanes[lane];
    return result;
}

} // namespace Orvane
