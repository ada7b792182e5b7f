/*
 * Checks the four-lane Log2 and Exp2 in two ways: exact equality at inputs with exact results, and
 * the worst error over a sweep compared with the double-precision standard functions. Both also
 * get values past their limits and NaN, which pins down the bound each one falls back to.
 */
#include "Util/VectorKernel.h"
#include <cmath>
#include <gtest/gtest.h>

using Orvane::FloatVectorBase;
using Orvane::VectorMath::VectorKernel;

TEST(VectorKernel, Log2IsExactAtPowersOfTwoAndClampsAtTheSmallestNormal)
{
    const FloatVectorBase powers = VectorKernel::Log2<4u>(FloatVectorBase(1.0f, 8.0f, 0.5f, 0x1p100f));
    EXPECT_EQ(powers[0], 0.0f);
    EXPECT_EQ(powers[1], 3.0f);
    EXPECT_EQ(powers[2], -1.0f);
    EXPECT_EQ(powers[3], 100.0f);

    // None of these is a positive normal float, so each lane is raised to 2^-126 and gives -126.
    // NaN therefore ends in a finite number instead of spreading.
    const FloatVectorBase clamped = VectorKernel::Log2(FloatVectorBase(0.0f, -5.0f, 1e-45f, NAN));
    for(int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(clamped[lane], -126.0f) << "lane " << lane;
}

TEST(VectorKernel, Log2FollowsTheLogarithmWithinItsPrecision)
{
    double worst = 0;
    for(float x = 1e-6f; x < 1e7f; x *= 1.0137f)
    {
        const FloatVectorBase result = VectorKernel::Log2(FloatVectorBase(x, x * 1.25f, x * 1.5f, x * 1.75f));
        const float inputs[4] = {x, x * 1.25f, x * 1.5f, x * 1.75f};
        for(int lane = 0; lane < 4; ++lane)
            worst = std::max(worst, std::fabs(result[lane] - std::log2(static_cast<double>(inputs[lane]))));
    }
    // The bound is absolute, because the logarithm passes through zero at 1, where a relative
    // error would grow without limit.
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
            // Lanes whose true result is subnormal or too large are left out, since the relative
            // bound cannot hold there: at x = -126 the last lane asks for 2^-126.5.
            if(expected >= 0x1p-126 && expected < 0x1p128)
                worst = std::max(worst, std::fabs(result[lane] / expected - 1.0));
        }
    }
    EXPECT_LT(worst, 1e-5);

    const FloatVectorBase exact = VectorKernel::Exp2(FloatVectorBase(0.0f, 1.0f, -1.0f, 10.0f));
    EXPECT_EQ(exact[0], 1.0f);
    EXPECT_EQ(exact[1], 2.0f);
    EXPECT_EQ(exact[2], 0.5f);
    EXPECT_EQ(exact[3], 1024.0f);

    // Beyond the clamp: 2^-127 (a subnormal) and 2^128, which a float cannot hold; 2^127.6 still can.
    const FloatVectorBase ends = VectorKernel::Exp2(FloatVectorBase(-1000.0f, 1000.0f, NAN, 127.6f));
    EXPECT_NEAR(ends[0], 0x1p-127f, 0x1p-140f);
    EXPECT_TRUE(std::isinf(ends[1]));
    EXPECT_NEAR(ends[2], 0x1p-127f, 0x1p-140f);
    EXPECT_NEAR(ends[3] / std::exp2(127.6), 1.0, 1e-5);
}
