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
    EXPECT_LT(worst, 1e-3);
}
