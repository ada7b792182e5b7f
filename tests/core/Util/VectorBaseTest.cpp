/*
 * Checks the four-lane float, int and mask types lane by lane against plain scalar code, then the
 * Log2 and Exp2 kernels against the standard library. Most operations sit in tables that pair a
 * vector lambda with a scalar one; a loop loads rows of inputs, runs both and compares the lanes.
 * The float tables draw on kLeft and kRight, and the helpers beside them define the scalar answer
 * where C++ has no direct equivalent. A new operation usually needs just one more table entry.
 */
#include "Util/FloatVectorBase.h"
#include "Util/VectorKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

using namespace Orvane;

namespace
{

// Lanes chosen for edge cases: halves (ties), negative zero, values beyond the int range, small and large
// magnitudes, and NaN / infinity.
const float kLeft[][4] = {
    {1.5f, -2.5f, 0.49999997f, -0.0f},
    {3e9f, -3e9f, 2147483520.0f, -2147483648.0f},
    {1e-20f, 1e20f, -7.75f, 123456.789f},
    {NAN, INFINITY, -INFINITY, 8388609.0f},
};
// Pairs with kLeft by row and lane. The last row puts a NaN on the left in lane 0 and on the right
// in lane 1, because min, max and select give different answers for the two.
const float kRight[][4] = {
    {0.5f, 3.0f, -0.49999997f, 0.0f},
    {-1.0f, 2.0f, 1e-3f, 7.0f},
    {3e-20f, -1e19f, 0.25f, -0.1f},
    {1.0f, NAN, -2.0f, -0.5f},
};

// Comparing bits tells -0 from +0, which == would not. It also makes two NaNs differ when their
// payloads do, so callers must handle NaN themselves.
bool SameFloat(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

float RoundHalfAway(float x)
{
    return std::round(x);
}

int32_t SaturatedTruncate(float x)
{
    // NaN has to be caught first. It fails both range comparisons below and would reach the cast,
    // which is undefined for values an int cannot hold.
    if(std::isnan(x))
        return INT32_MIN;
    // The bound is 2^31 because INT32_MAX has no exact float. The largest float below it is
    // 2147483520, which kLeft contains and which must still convert normally.
    if(x >= 2147483648.0f)
        return INT32_MAX;
    // Strictly less: -2^31 is an exact float and a valid int, so it goes through the cast.
    if(x < -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The hardware's answer for out-of-range conversions, in scalar form.
int32_t HardwareConvert(float x)
{
    // One value stands for all failures, whatever the sign: 3e9 gives INT32_MIN here, but
    // INT32_MAX in SaturatedTruncate.
    if(std::isnan(x) || x >= 2147483648.0f || x < -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

} // namespace

TEST(VectorBase, FloatOperationsMatchScalarSinglePrecisionBitForBit)
{
    using V = FloatVectorBase;
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so an entry here must not
        // capture anything.
        V (*vector)(V, V);
        float (*scalar)(float, float);
    };
    // The order of operands matters in min, max and select. When the comparison is false the
    // second operand wins, so min(NaN, 1) is 1, min(infinity, NaN) is NaN and min(-0, +0) is +0.
    // Multiply-add matches bit for bit only while both sides round alike: a fused operation on one
    // side skips the rounding of the product and can change the last bit.
    const Case cases[] = {
        {"add", [](V a, V b) { return a + b; }, [](float a, float b) { return a + b; }},
        {"subtract", [](V a, V b) { return a - b; }, [](float a, float b) { return a - b; }},
        {"multiply", [](V a, V b) { return a * b; }, [](float a, float b) { return a * b; }},
        {"divide", [](V a, V b) { return a / b; }, [](float a, float b) { return a / b; }},
        {"multiply-add", [](V a, V b) { return a * b + a; }, [](float a, float b) { return a * b + a; }},
        {"negate", [](V a, V) { return -a; }, [](float a, float) { return -a; }},
        {"min", [](V a, V b) { return Min(a, b); }, [](float a, float b) { return a < b ? a : b; }},
        {"max", [](V a, V b) { return Max(a, b); }, [](float a, float b) { return a > b ? a : b; }},
        {"clamp", [](V a, V) { return Clamp(a, V(-1.0f), V(1.0f)); },
         [](float a, float)
         {
             // The lower bound comes first, and this decides what NaN becomes: NaN > -1 is false,
             // so low is -1 and the result is -1.
             const float low = a > -1.0f ? a : -1.0f;
             return low < 1.0f ? low : 1.0f;
         }},
        {"abs", [](V a, V) { return Abs(a); }, [](float a, float) { return std::fabs(a); }},
        {"sqrt", [](V a, V) { return Sqrt(Abs(a)); }, [](float a, float) { return std::sqrt(std::fabs(a)); }},
        {"floor", [](V a, V) { return Floor(a); }, [](float a, float) { return std::floor(a); }},
        {"ceil", [](V a, V) { return Ceil(a); }, [](float a, float) { return std::ceil(a); }},
        {"trunc", [](V a, V) { return Trunc(a); }, [](float a, float) { return std::trunc(a); }},
        {"round half even", [](V a, V) { return Round(a); }, [](float a, float) { return std::nearbyint(a); }},
        {"round half away", [](V a, V) { return RoundHalfAwayFromZero(a); },
         [](float a, float) { return RoundHalfAway(a); }},
        {"select", [](V a, V b) { return Select(a < b, a, b); }, [](float a, float b) { return a < b ? a : b; }},
    };
    for(const auto& c : cases)
    {
        for(int row = 0; row < 4; ++row)
        {
            // Load rather than LoadAligned, since the tables are plain float arrays with no
            // promise of 16-byte alignment.
            const V result = c.vector(V::Load(kLeft[row]), V::Load(kRight[row]));
            for(int lane = 0; lane < 4; ++lane)
            {
                const float expected = c.scalar(kLeft[row][lane], kRight[row][lane]);
                // NaN results pass whatever their payload or sign; everything else must match in
                // each bit, including the sign of zero.
                EXPECT_TRUE(SameFloat(result[lane], expected) || (std::isnan(result[lane]) && std::isnan(expected)))
                    << c.name << " of " << kLeft[row][lane] << ", " << kRight[row][lane] << ": " << result[lane]
                    << " instead of " << expected;
            }
        }
    }
}

TEST(VectorBase, FloatComparisonsGiveMasksAsScalarComparisons)
{
    using V = FloatVectorBase;
    struct Case
    {
        const char* name;
        BoolVectorBase (*vector)(V, V);
        bool (*scalar)(float, float);
    };
    // With a NaN on either side only != is true. That is why >= cannot be built as the inverse of
    // <.
    const Case cases[] = {
        {"==", [](V a, V b) { return a == b; }, [](float a, float b) { return a == b; }},
        {"!=", [](V a, V b) { return a != b; }, [](float a, float b) { return a != b; }},
        {"<", [](V a, V b) { return a < b; }, [](float a, float b) { return a < b; }},
        {"<=", [](V a, V b) { return a <= b; }, [](float a, float b) { return a <= b; }},
        {">", [](V a, V b) { return a > b; }, [](float a, float b) { return a > b; }},
        {">=", [](V a, V b) { return a >= b; }, [](float a, float b) { return a >= b; }},
    };
    for(const auto& c : cases)
        for(int row = 0; row < 4; ++row)
        {
            const BoolVectorBase mask = c.vector(V::Load(kLeft[row]), V::Load(kRight[row]));
            for(int lane = 0; lane < 4; ++lane)
                EXPECT_EQ(mask[lane], c.scalar(kLeft[row][lane], kRight[row][lane]))
                    << c.name << " of " << kLeft[row][lane] << ", " << kRight[row][lane];
        }
    // -0 equals +0; equal lanes compare equal.
    EXPECT_EQ((V(-0.0f) == V(0.0f)).GetLaneBits(), 0xf);
}

TEST(VectorBase, FloatToIntConversionsTruncateRoundAndSaturate)
{
    using V = FloatVectorBase;
    struct Case
    {
        const char* name;
        IntVectorBase (*vector)(V);
        int32_t (*scalar)(float);
    };
    // The rounding variants round as floats first and convert afterwards, so the range check
    // applies to the rounded value. The tie -2.5 separates them: floor gives -3, half even -2,
    // half away -3 and truncation -2.
    const Case cases[] = {
        {"truncate", [](V a) { return a.TruncateToInt(); }, [](float a) { return HardwareConvert(a); }},
        {"truncate saturated", [](V a) { return a.TruncateToIntSaturated(); },
         [](float a) { return SaturatedTruncate(a); }},
        {"floor", [](V a) { return a.FloorToInt(); }, [](float a) { return HardwareConvert(std::floor(a)); }},
        {"round half even", [](V a) { return a.RoundToInt(); },
         [](float a) { return HardwareConvert(std::nearbyint(a)); }},
        {"round half away", [](V a) { return a.RoundHalfAwayFromZeroToInt(); },
         [](float a) { return HardwareConvert(std::round(a)); }},
    };
    for(const auto& c : cases)
        for(const auto* rows : {kLeft, kRight})
            for(int row = 0; row < 4; ++row)
            {
                const IntVectorBase result = c.vector(V::Load(rows[row]));
                for(int lane = 0; lane < 4; ++lane)
                    EXPECT_EQ(result[lane], c.scalar(rows[row][lane])) << c.name << " of " << rows[row][lane];
            }

    // Exact below 2^24, nearest-even above; bits round-trip unchanged.
    const IntVectorBase ints(-16777216, 16777217, INT32_MAX, INT32_MIN);
    // 16777217 is 2^24 + 1, halfway between two floats, and goes to the even neighbour 16777216.
    // INT32_MAX rounds up to 2147483648.
    const V floats = V::FromInt(ints);
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(floats[lane], static_cast<float>(ints[lane]));
    EXPECT_EQ(V::FromBits(IntVectorBase(0x3f800000))[2], 1.0f);
    // The cast is needed because 0xc0000000 exceeds the range of a signed 32-bit integer.
    EXPECT_EQ(V(-2.0f).ToBits()[1], static_cast<int32_t>(0xc0000000u));
}

TEST(VectorBase, IntOperationsMatchScalarWrappingArithmetic)
{
    using V = IntVectorBase;
    // The extremes force wrapping: INT32_MAX + 1 becomes INT32_MIN, and INT32_MIN * -1 stays
    // INT32_MIN. In the second row (1 << 30) * 3 wraps to -1073741824.
    const int32_t left[][4] = {{7, -7, INT32_MAX, INT32_MIN}, {196314165, -1, 0x12345678, 1 << 30}};
    const int32_t right[][4] = {{3, 3, 1, -1}, {907633515, -1, 0x0f0f0f0f, 3}};
    // Scalar references wrap in unsigned arithmetic, as the lanes do.
    struct Case
    {
        const char* name;
        V (*vector)(V, V);
        int32_t (*scalar)(int32_t, int32_t);
    };
    // A right shift by 40 exceeds the lane width and must fill the lane with the sign, so the
    // scalar side shifts by 31; a scalar shift by 40 would be undefined. AndNot inverts its
    // argument, not the object it is called on, the reverse of the SSE intrinsic. Abs leaves
    // INT32_MIN unchanged, as it has no positive counterpart.
    const Case cases[] = {
        {"add", [](V a, V b) { return a + b; },
         [](int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }},
        {"subtract", [](V a, V b) { return a - b; },
         [](int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) - uint32_t(b)); }},
        {"multiply", [](V a, V b) { return a * b; },
         [](int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) * uint32_t(b)); }},
        {"negate", [](V a, V) { return -a; },
         [](int32_t a, int32_t) { return static_cast<int32_t>(0u - uint32_t(a)); }},
        {"and", [](V a, V b) { return a & b; }, [](int32_t a, int32_t b) { return a & b; }},
        {"or", [](V a, V b) { return a | b; }, [](int32_t a, int32_t b) { return a | b; }},
        {"xor", [](V a, V b) { return a ^ b; }, [](int32_t a, int32_t b) { return a ^ b; }},
        {"not", [](V a, V) { return ~a; }, [](int32_t a, int32_t) { return ~a; }},
        {"and not", [](V a, V b) { return a.AndNot(b); }, [](int32_t a, int32_t b) { return a & ~b; }},
        {"shift left 5", [](V a, V) { return a << 5; },
         [](int32_t a, int32_t) { return static_cast<int32_t>(uint32_t(a) << 5); }},
        {"arithmetic shift right 26", [](V a, V) { return a >> 26; }, [](int32_t a, int32_t) { return a >> 26; }},
        {"logical shift right 25", [](V a, V) { return a.ShiftRightLogical(25); },
         [](int32_t a, int32_t) { return static_cast<int32_t>(uint32_t(a) >> 25); }},
        {"arithmetic shift right 40", [](V a, V) { return a >> 40; }, [](int32_t a, int32_t) { return a >> 31; }},
        {"min", [](V a, V b) { return Min(a, b); }, [](int32_t a, int32_t b) { return std::min(a, b); }},
        {"max", [](V a, V b) { return Max(a, b); }, [](int32_t a, int32_t b) { return std::max(a, b); }},
        {"clamp", [](V a, V) { return Clamp(a, V(-5), V(5)); },
         [](int32_t a, int32_t) { return std::clamp(a, -5, 5); }},
        {"abs", [](V a, V) { return Abs(a); },
         [](int32_t a, int32_t) { return a < 0 ? static_cast<int32_t>(0u - uint32_t(a)) : a; }},
        {"select", [](V a, V b) { return Select(a > b, a, b); }, [](int32_t a, int32_t b) { return a > b ? a : b; }},
    };
    for(const auto& c : cases)
        for(int row = 0; row < 2; ++row)
        {
            const V result = c.vector(V::Load(left[row]), V::Load(right[row]));
            for(int lane = 0; lane < 4; ++lane)
                EXPECT_EQ(result[lane], c.scalar(left[row][lane], right[row][lane]))
                    << c.name << " of " << left[row][lane] << ", " << right[row][lane];
        }

    // Lane 0 is the lowest bit, so the literals read from right to left: equality in lanes 0 and 3
    // gives 0b1001. The -3 in lane 2 shows that comparisons are signed; as unsigned it would be
    // greater than 2.
    const V a(1, 5, -3, 9), b(1, 4, 2, 9);
    EXPECT_EQ((a == b).GetLaneBits(), 0b1001);
    EXPECT_EQ((a != b).GetLaneBits(), 0b0110);
    EXPECT_EQ((a < b).GetLaneBits(), 0b0100);
    EXPECT_EQ((a <= b).GetLaneBits(), 0b1101);
    EXPECT_EQ((a > b).GetLaneBits(), 0b0010);
    EXPECT_EQ((a >= b).GetLaneBits(), 0b1011);
}

TEST(VectorBase, MasksCombineAndAnswerForTheirLanes)
{
    // The two masks run through all four combinations of true and false, so each result below is a
    // full truth table. Read as lane bits, a is 0b0101 and b is 0b0011.
    const BoolVectorBase a(true, false, true, false), b(true, true, false, false);
    EXPECT_EQ((a & b).GetLaneBits(), 0b0001);
    EXPECT_EQ((a | b).GetLaneBits(), 0b0111);
    EXPECT_EQ((a ^ b).GetLaneBits(), 0b0110);
    EXPECT_EQ((!a).GetLaneBits(), 0b1010);
    EXPECT_EQ(a.AndNot(b).GetLaneBits(), 0b0100);
    EXPECT_TRUE(a.Any());
    EXPECT_FALSE(a.All());
    EXPECT_TRUE(BoolVectorBase(true).All());
    EXPECT_TRUE(BoolVectorBase().None());

    // Starts with all lanes false, so lane 1 also proves that SetLane leaves its neighbours alone.
    BoolVectorBase lanes;
    lanes.SetLane(2, true);
    EXPECT_TRUE(lanes[2]);
    EXPECT_FALSE(lanes[1]);
    // As integers a mask is all ones or all zeros per lane.
    const IntVectorBase asInt = IntVectorBase::FromMask(a);
    EXPECT_EQ(asInt[0], -1);
    EXPECT_EQ(asInt[1], 0);
}

TEST(VectorBase, LanesLoadStoreAndHorizontalHelpersKeepLaneOrder)
{
    // StoreAligned and LoadAligned need a 16-byte boundary, which a float array alone does not
    // guarantee.
    alignas(16) float stored[4] = {};
    // The values make the order of summation visible. Once lane 3 is 2, adding from left to right
    // gives 2, whereas summing lanes 0 and 2 and lanes 1 and 3 first would give 3.
    FloatVectorBase x(1e8f, 1.0f, -1e8f, 0.5f);
    x.SetLane(3, 2.0f);
    x.StoreAligned(stored);
    EXPECT_EQ(stored[3], 2.0f);
    EXPECT_EQ(FloatVectorBase::LoadAligned(stored)[0], 1e8f);
    // ((1e8 + 1) + -1e8) + 2 in single precision: the 1 is lost in the first sum.
    EXPECT_EQ(HorizontalSum(x), ((1e8f + 1.0f) + -1e8f) + 2.0f);
    EXPECT_EQ(HorizontalMin(x), -1e8f);
    EXPECT_EQ(HorizontalMax(x), 1e8f);

    alignas(16) int32_t ints[4] = {};
    IntVectorBase counts(4, 3, 2, 1);
    counts.SetLane(0, 10);
    counts.StoreAligned(ints);
    EXPECT_EQ(ints[0], 10);
    EXPECT_EQ(IntVectorBase::Load(ints)[3], 1);
}

TEST(VectorBase, ReciprocalEstimateIsCloseAndItsRefinementCloser)
{
    const FloatVectorBase x(3.0f, -0.7f, 1234.5f, 1e-3f);
    const FloatVectorBase estimate = ReciprocalEstimate(x);
    const FloatVectorBase refined = ReciprocalEstimateRefined(x);
    for(int lane = 0; lane < 4; ++lane)
    {
        // The reference is computed in double so that its own rounding doesn't use up the
        // tolerance. Tolerances scale with its magnitude, as the inputs span six orders and one is
        // negative.
        const double exact = 1.0 / x[lane];
        EXPECT_NEAR(estimate[lane], exact, std::fabs(exact) * 1.5 / 4096);
        EXPECT_NEAR(refined[lane], exact, std::fabs(exact) * 1e-6);
        // The refinement is the stated Newton step on the estimate.
        const float r = estimate[lane];
        // If r is (1 + e) / x, the step yields (1 - e * e) / x, so an error of 3.7e-4 shrinks to
        // about 1.3e-7 before rounding. Exact equality also fixes the order of operations.
        EXPECT_EQ(refined[lane], r * (2.0f - x[lane] * r));
    }
}

using Orvane::FloatVectorBase;
using Orvane::VectorMath::VectorKernel;

TEST(VectorKernel, Log2IsExactAtPowersOfTwoAndClampsAtTheSmallestNormal)
{
    const FloatVectorBase powers = VectorKernel::Log2<4u>(FloatVectorBase(1.0f, 8.0f, 0.5f, 0x1p100f));
    EXPECT_EQ(powers[0], 0.0f);
    EXPECT_EQ(powers[1], 3.0f);
    EXPECT_EQ(powers[2], -1.0f);
    EXPECT_EQ(powers[3], 100.0f);

    // Zero, a negative number, a subnormal and NaN all end at -126, the logarithm of the smallest
    // normal float. Callers thus get a finite number instead of -infinity or NaN.
    const FloatVectorBase clamped = VectorKernel::Log2(FloatVectorBase(0.0f, -5.0f, 1e-45f, NAN));
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(clamped[lane], -126.0f) << "lane " << lane;
}

TEST(VectorKernel, Log2FollowsTheLogarithmWithinItsPrecision)
{
    double worst = 0;
    // Multiplying by a constant factor spreads the samples evenly over the octaves, about 51 in
    // each. The other three lanes scale x by up to 1.75 to reach further mantissas.
    for(float x = 1e-6f; x < 1e7f; x *= 1.0137f)
    {
        const FloatVectorBase result = VectorKernel::Log2(FloatVectorBase(x, x * 1.25f, x * 1.5f, x * 1.75f));
        const float inputs[4] = {x, x * 1.25f, x * 1.5f, x * 1.75f};
        for(int lane = 0; lane < 4; ++lane)
            worst = std::max(worst, std::fabs(result[lane] - std::log2(static_cast<double>(inputs[lane]))));
    }
    // The bound is absolute, because the logarithm crosses zero at 1 and a relative error would
    // blow up there.
    EXPECT_LT(worst, 1e-3);
}

TEST(VectorKernel, Exp2FollowsThePowerOfTwoAcrossItsRange)
{
    double worst = 0;
    for(float x = -126.0f; x < 127.9f; x += 0.0371f)
    {
        const float inputs[4] = {x, x + 0.25f, x + 0.5f, x - 0.5f};
        const FloatVectorBase result = VectorKernel::Exp2(FloatVectorBase(inputs[0], inputs[1], inputs[2], inputs[3]));
        for(int lane = 0; lane < 4; ++lane)
        {
            const double expected = std::exp2(static_cast<double>(inputs[lane]));
            // The offsets push some lanes past the ends of the sweep: the first x of -126 also
            // tests -126.5, whose power is subnormal. Such lanes are left out here, and the clamp
            // is checked separately below.
            if(expected >= 0x1p-126 && expected < 0x1p128)
                worst = std::max(worst, std::fabs(result[lane] / expected - 1.0));
        }
    }
    // Unlike the logarithm, this bound is relative, since the results span more than 250 powers of
    // two.
    EXPECT_LT(worst, 1e-5);

    const FloatVectorBase exact = VectorKernel::Exp2(FloatVectorBase(0.0f, 1.0f, -1.0f, 10.0f));
    EXPECT_EQ(exact[0], 1.0f);
    EXPECT_EQ(exact[1], 2.0f);
    EXPECT_EQ(exact[2], 0.5f);
    EXPECT_EQ(exact[3], 1024.0f);

    // Beyond the clamp: 2^-127 (a subnormal) and 2^128, which a float cannot hold; 2^127.6 still can.
    const FloatVectorBase ends = VectorKernel::Exp2(FloatVectorBase(-1000.0f, 1000.0f, NAN, 127.6f));
    // The tolerance is 2^-13 of the expected value, loose enough for a subnormal's fewer bits, yet
    // a result flushed to zero would fail.
    EXPECT_NEAR(ends[0], 0x1p-127f, 0x1p-140f);
    EXPECT_TRUE(std::isinf(ends[1]));
    // NaN takes the lower end of the clamp, just as -1000 does.
    EXPECT_NEAR(ends[2], 0x1p-127f, 0x1p-140f);
    // 127.6f differs slightly from the double 127.6, which alone shifts the power by about 1e-6,
    // well within the tolerance.
    EXPECT_NEAR(ends[3] / std::exp2(127.6), 1.0, 1e-5);
}
