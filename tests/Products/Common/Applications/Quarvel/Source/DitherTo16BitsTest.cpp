#include "DitherTo16Bits.h"

#include "DitherReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace Orvane::Common
{
namespace
{
constexpr uint64_t seed = 12345;

// Values the limits and the sign test must get right, then random ones in and beyond full scale.
std::vector<float> Samples(int count)
{
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 0.5f,
                                 1.0000001f,
                                 -1.0000001f,
                                 7.0f,
                                 -7.0f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 1e-40f,
                                 -1e-40f,
                                 -1.5259720e-05f,
                                 1.5259720e-05f,
                                 -3.0519441e-05f};
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> level(-1.2f, 1.2f);
    while(static_cast<int>(values.size()) < count)
        values.push_back(level(generator));
    return values;
}

struct Statistics
{
    double mean = 0.0;
    double variance = 0.0;
    double lagOneCovariance = 0.0; // of neighbouring results
};

Statistics Measure(const std::vector<int16_t>& values)
{
    Statistics result;
    for(const int16_t value : values)
        result.mean += value;
    result.mean /= static_cast<double>(values.size());
    for(size_t i = 0; i < values.size(); ++i)
    {
        const double deviation = values[i] - result.mean;
        result.variance += deviation * deviation;
        if(i > 0)
            result.lagOneCovariance += deviation * (values[i - 1] - result.mean);
    }
    result.variance /= static_cast<double>(values.size());
    result.lagOneCovariance /= static_cast<double>(values.size() - 1);
    return result;
}
} // namespace

TEST(DitherTo16Bits, ConversionIsBitIdenticalToTheFormulaWithTheSameGenerator)
{
    const std::vector<float> input = Samples(5000);
    DitherRandom referenceRandom(seed);
    Testing::ReferenceDither reference([&] { return referenceRandom.Next(); });

    // Interleaved with another channel's values, which must stay untouched; converted in pieces of every kind of
    // length around the converter's pass.
    constexpr int16_t untouched = 0x5a5a;
    std::vector<int16_t> output(input.size() * 2, untouched);
    DitherTo16Bits converter(seed);
    const int pieces[] = {1, 3, 255, 256, 257, 1000, 17, 512};
    size_t done = 0;
    for(int piece = 0; done < input.size(); ++piece)
    {
        const int count = std::min<int>(pieces[piece % std::size(pieces)], static_cast<int>(input.size() - done));
        converter.Convert(input.data() + done, count, output.data() + 2 * done, 2);
        done += static_cast<size_t>(count);
    }

    for(size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ(output[2 * i], reference.Convert(input[i])) << "sample " << i << " of value " << input[i];
        ASSERT_EQ(output[2 * i + 1], untouched) << "sample " << i;
    }
}

TEST(DitherTo16Bits, RandomValuesAreThe31BitSequenceOfTheSeedWhateverTheBlockSizes)
{
    DitherRandom one(seed), blocks(seed), other(seed + 1);
    std::vector<int32_t> values;
    for(const int count : {0, 1, 2, 3, 4, 5, 7, 64, 255, 1000})
    {
        const size_t at = values.size();
        values.resize(at + static_cast<size_t>(count));
        blocks.Fill(values.data() + at, count);
    }
    int differences = 0;
    for(const int32_t value : values)
    {
        ASSERT_EQ(value, one.Next());
        ASSERT_GE(value, 0);
        ASSERT_LE(value, DitherRandom::maxValue);
        differences += other.Next() != value ? 1 : 0;
    }
    EXPECT_GT(differences, static_cast<int>(values.size()) - 5) << "another seed gives other values";
}

// A long constant input: the triangular dither leaves the mean at the input level (in steps of 1 / 32766) and adds
// a variance of 1/4 step whatever the level; the neighbouring results are negatively related, as the difference of
// successive random values makes them. Each row is held against the theory and against the same formula drawing
// from the C library's rand.
TEST(DitherTo16Bits, MeanAndVarianceOverALongConstantInputAreThoseOfTheFormula)
{
    struct Case
    {
        const char* name;
        double steps; // the input level in steps
    };
    const Case cases[] = {
        {"silence", 0.0},     {"a quarter step", 0.25}, {"half a step", 0.5},
        {"below zero", -0.3}, {"loud", 1000.7},         {"loud below zero", -20000.2},
    };
    constexpr int count = 1000000;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float level = static_cast<float>(c.steps / 32766.0);
        const double expectedMean = static_cast<double>(level) * 32766.0;

        const std::vector<float> input(count, level);
        std::vector<int16_t> converted(count);
        DitherTo16Bits converter(DitherTo16Bits::SeedForChannel(0));
        converter.Convert(input.data(), count, converted.data(), 1);

        std::srand(1);
        Testing::ReferenceDither withRand([] { return static_cast<int32_t>(std::rand()); });
        std::vector<int16_t> formula(count);
        for(int i = 0; i < count; ++i)
            formula[static_cast<size_t>(i)] = withRand.Convert(level);

        const Statistics fast = Measure(converted);
        const Statistics platform = Measure(formula);
        EXPECT_NEAR(fast.mean, expectedMean, 0.005);
        EXPECT_NEAR(fast.variance, 0.25, 0.005);
        EXPECT_NEAR(platform.mean, expectedMean, 0.005);
        EXPECT_NEAR(platform.variance, 0.25, 0.005);
        EXPECT_LT(fast.lagOneCovariance, -0.02);
        EXPECT_NEAR(fast.lagOneCovariance, platform.lagOneCovariance, 0.005);
    }
}
} // namespace Orvane::Common
