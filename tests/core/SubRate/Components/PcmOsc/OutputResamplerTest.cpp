/*
 * Feeds 64-frame sub-blocks at 48 kHz to the resampler and checks the device-rate frames that come
 * out: how many, their values, and the filter tables behind them. Prepare sets the device rate
 * first, then ProcessSubBlock stages some frames and returns their number. The tests read those
 * frames straight from the staged arrays or through RunHost, which copies them into host blocks
 * and carries the rest over to the next one. Expected values come from the input itself, from a
 * second resampler fed the same stream, or from the scalar ReferenceResampler.
 */
#include "SubRate/Components/PcmOsc/OutputResampler.h"
#include "OutputResamplerReference.h"
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

using namespace Orvane;

namespace
{
struct Stream
{
    std::vector<float> left, right;
};

// The same seed gives the same stream, so a failure repeats exactly. Left and right draw in turn
// from one generator and therefore differ, which lets a channel swap show up.
Stream RandomStream(int subBlocks, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Stream s;
    for(int i = 0; i < subBlocks * 64; ++i)
    {
        s.left.push_back(value(random));
        s.right.push_back(value(random));
    }
    return s;
}

// Plays host blocks of the given sizes as the audio processor does: leftover first, then sub-blocks until the
// host block is full. Returns the frames written, channel 0 and channel 1.
Stream RunHost(OutputResampler& resampler, const Stream& input, const std::vector<int>& hostBlocks)
{
    // `next` is not checked against the end of the input, so the caller must supply enough
    // sub-blocks. At 22050 Hz the largest run here, 8299 frames, takes about 18066 input frames or
    // 283 sub-blocks, within the 400 given.
    Stream out;
    size_t next = 0;
    for(int size : hostBlocks)
    {
        std::vector<float> left(size), right(size);
        float* channels[2] = {left.data(), right.data()};
        // Frames left from the last sub-block must go out before a new one is staged, or the
        // stream would lose its order. If they fill the host block, no sub-block is processed at
        // all.
        int written = resampler.WriteLeftover(channels, 2, size);
        while(written < size)
        {
            const int staged = resampler.ProcessSubBlock(&input.left[next], &input.right[next]);
            next += 64;
            // The staged frames may exceed the room left after `written`. At 48 kHz a host block
            // of 17 takes 17 of 64 frames, and the other 47 open the next block.
            written += resampler.WriteStaged(staged, channels, 2, written, size);
        }
        out.left.insert(out.left.end(), left.begin(), left.end());
        out.right.insert(out.right.end(), right.begin(), right.end());
    }
    return out;
}
} // namespace

// At a ratio of 1 the output must equal the input bit for bit and without delay, also when Prepare
// was not called. The host sizes add up to 980 frames and use 16 of the 40 sub-blocks.
TEST(OutputResampler, PassesTheStreamThroughAt48k)
{
    const Stream input = RandomStream(40, 1);
    for(bool prepare : {false, true})
    {
        auto resampler = std::make_unique<OutputResampler>();
        if(prepare)
        {
            EXPECT_TRUE(resampler->Prepare(48000.0));
        }
        const Stream out = RunHost(*resampler, input, {64, 17, 100, 1, 256, 512, 30});
        ASSERT_LE(out.left.size(), input.left.size());
        for(size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_EQ(out.left[i], input.left[i]) << i;
            ASSERT_EQ(out.right[i], input.right[i]) << i;
        }
    }
}

TEST(OutputResampler, At44100MakesTheDeviceShareOfEverySubBlock)
{
    auto resampler = std::make_unique<OutputResampler>();
    ASSERT_TRUE(resampler->Prepare(44100.0));
    EXPECT_FLOAT_EQ(resampler->GetRatio(), 0.91875f);
    // One sub-block is fed over and over, because this test looks at frame counts and not at
    // sample values.
    const Stream input = RandomStream(1, 2);
    long total = 0;
    constexpr int kSubBlocks = 7500; // ten seconds
    for(int i = 0; i < kSubBlocks; ++i)
    {
        const int count = resampler->ProcessSubBlock(input.left.data(), input.right.data());
        if(i == 0)
        {
            // 64 x 0.91875 is 58.8, so the first sub-block yields 58 whole frames. The missing
            // fractions must be made up later: 7500 x 64 input frames are 480000, which come to
            // 441000 at this rate.
            EXPECT_EQ(count, 58);
        }
        ASSERT_GE(count, 58);
        ASSERT_LE(count, 60);
        total += count;
    }
    EXPECT_NEAR(static_cast<double>(total), 441000.0, 2.0);
}

TEST(OutputResampler, HostBlocksOfAnySizeLoseAndRepeatNoFrame)
{
    const Stream input = RandomStream(400, 3);
    for(double rate : {44100.0, 96000.0, 22050.0})
    {
        SCOPED_TRACE(rate);
        auto whole = std::make_unique<OutputResampler>();
        auto pieces = std::make_unique<OutputResampler>();
        ASSERT_TRUE(whole->Prepare(rate));
        ASSERT_TRUE(pieces->Prepare(rate));
        std::vector<int> sizes;
        std::mt19937 random(4);
        std::uniform_int_distribution<int> size(1, 300);
        int sum = 0;
        // The sizes add up to between 8000 and 8299 frames. The other run takes as many whole
        // blocks of 50 as fit in that sum, so the two lengths can differ by up to 49 frames and
        // just the common part is compared.
        while(sum < 8000)
            sum += sizes.emplace_back(size(random));
        const Stream a = RunHost(*whole, input, std::vector<int>(sum / 50, 50));
        const Stream b = RunHost(*pieces, input, sizes);
        const size_t common = std::min(a.left.size(), b.left.size());
        ASSERT_GT(common, 7000u);
        for(size_t i = 0; i < common; ++i)
        {
            ASSERT_EQ(a.left[i], b.left[i]) << i;
            ASSERT_EQ(a.right[i], b.right[i]) << i;
        }
    }
}

// Both filter paths, the four-wide one and the eight-wide one (where the processor has it), sound as the plain
// two-sum conversion, sub-block by sub-block, over enough sub-blocks that the history wraps around its store many
// times. The model makes a frame only once every input frame it reads has arrived.
TEST(OutputResampler, EveryFilterPathMatchesThePlainConversion)
{
    const Stream input = RandomStream(600, 5);
    // The four-wide path has to come first: the skip below leaves the whole test, and by then that
    // path has been through all the rates.
    for(bool avx2 : {false, true})
        for(double rate : {44100.0, 22050.0, 88200.0, 96000.0, 176400.0, 192000.0, 8000.0})
        {
            SCOPED_TRACE(::testing::Message() << (avx2 ? "AVX2" : "SSE4.1") << ", " << rate << " Hz");
            auto resampler = std::make_unique<OutputResampler>();
            if(resampler->UseAvx2(avx2) != avx2)
                GTEST_SKIP() << "the processor has no AVX2 with FMA";
            ASSERT_TRUE(resampler->Prepare(rate));
            ASSERT_EQ(resampler->UsesAvx2(), avx2);
            // The model takes the resampler's own coefficients, so this compares the conversion
            // and not the filter design. They must be read after Prepare, which sets them for the
            // rate.
            Orvane::Test::ReferenceResampler reference(rate, resampler->GetCoefficients());
            std::vector<float> actual[2], expected[2];
            for(size_t next = 0; next < input.left.size(); next += 64)
            {
                const int count = resampler->ProcessSubBlock(&input.left[next], &input.right[next]);
                actual[0].insert(actual[0].end(), resampler->GetStagedLeft(), resampler->GetStagedLeft() + count);
                actual[1].insert(actual[1].end(), resampler->GetStagedRight(), resampler->GetStagedRight() + count);
                reference.Process(&input.left[next], &input.right[next], expected[0], expected[1]);
                // Comparing the sizes after each sub-block catches a frame made one sub-block too
                // early or too late, which equal totals at the end would hide.
                ASSERT_EQ(actual[0].size(), expected[0].size()) << "after sub-block " << next / 64;
            }
            ASSERT_GT(actual[0].size(), static_cast<size_t>(600 * 64 * rate / 48000.0 - 64));
            // The tolerance of the processor's own comparison with the scalar model (samples here reach 1, not
            // 0.25). NaN, which the model's history holds past the newest frame, is never within it.
            float worst = 0.0f;
            int outside = 0;
            for(int channel = 0; channel < 2; ++channel)
                for(size_t frame = 0; frame < actual[channel].size(); ++frame)
                {
                    const float difference = std::fabs(actual[channel][frame] - expected[channel][frame]);
                    // Written so that NaN counts as outside, since a comparison with NaN is false.
                    // std::max below keeps the old `worst` when the difference is NaN, so a
                    // failure that reports a tiny worst difference points to NaN.
                    outside += difference < 2e-5f ? 0 : 1;
                    worst = std::max(worst, difference);
                }
            EXPECT_EQ(outside, 0) << "worst difference " << worst;
        }
}

TEST(OutputResampler, FilterCutoffFollowsTheDeviceRate)
{
    auto resampler = std::make_unique<OutputResampler>();
    // Without Prepare the cutoff is that of 48 kHz, 0.85 x 48000. The lower rates below follow the
    // same factor, as in 0.85 x 44100 = 37485, while 96 kHz and 192 kHz share 34000.
    EXPECT_DOUBLE_EQ(resampler->GetCutoff(), 40800.0);
    const std::pair<double, double> rates[] = {
        {96000.0, 34000.0}, {44100.0, 37485.0}, {192000.0, 34000.0}, {32000.0, 27200.0}};
    for(const auto& [rate, cutoff] : rates)
    {
        ASSERT_TRUE(resampler->Prepare(rate));
        EXPECT_NEAR(resampler->GetCutoff(), cutoff, 1e-9) << rate;
        double sum = 0.0;
        for(int i = 0; i < OutputResampler::kFilterLength; ++i)
            sum += resampler->GetCoefficients()[i];
        // The taps are split over 16 phases, so a total of 15.2 means about 0.95 for one phase,
        // the gain that the steady level below shows.
        EXPECT_NEAR(sum, 15.2, 1e-4) << rate;
    }
    EXPECT_NEAR(resampler->GetWindow()[0], 1.0 / 427.4682240449906, 1e-9);
    EXPECT_NEAR(resampler->GetWindow()[383], 1.0, 1e-4);

    // A steady level comes out at the filter's gain of about 0.95.
    ASSERT_TRUE(resampler->Prepare(44100.0));
    const std::vector<float> level(64, 0.5f);
    for(int i = 0; i < 20; ++i)
    {
        const int count = resampler->ProcessSubBlock(level.data(), level.data());
        // The first three sub-blocks are left out because their frames can still reach into the
        // silence before the stream. After that 0.5 x 0.95 gives 0.475.
        for(int k = 0; i > 2 && k < count; ++k)
            EXPECT_NEAR(resampler->GetStagedLeft()[k], 0.475f, 0.01f);
    }
}

TEST(OutputResampler, RefusesRatesItsBuffersCannotHold)
{
    auto resampler = std::make_unique<OutputResampler>();
    const std::vector<float> silence(64, 0.0f);
    for(double rate : {192001.0, 384000.0, 999.0, -44100.0, std::nan("")})
    {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(resampler->Prepare(rate));
        EXPECT_FALSE(resampler->IsPrepared());
        // A refused rate differs from no Prepare at all: an unprepared resampler passes 48 kHz
        // through, a refused one makes no frames. A later Prepare with a valid rate must bring it
        // back.
        EXPECT_EQ(resampler->ProcessSubBlock(silence.data(), silence.data()), 0);
    }
    EXPECT_TRUE(resampler->Prepare(44100.0));
    EXPECT_TRUE(resampler->IsPrepared());

    // The accepted extremes keep within the staging and the history.
    for(double rate : {192000.0, 191999.0, 190500.0, 1000.0, 8000.0})
    {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(resampler->Prepare(rate));
        long total = 0;
        for(int i = 0; i < 3000; ++i)
        {
            const int count = resampler->ProcessSubBlock(silence.data(), silence.data());
            ASSERT_LE(count, OutputResampler::kMaxFramesPerSubBlock);
            total += count;
        }
        // The tolerance is a little over the 256 frames that one sub-block makes at 192 kHz. At
        // 1000 Hz the expected total is 4000 frames, little more than one per sub-block.
        EXPECT_NEAR(static_cast<double>(total), 3000 * 64 * rate / 48000.0, 260.0);
    }
    ASSERT_TRUE(resampler->Prepare(192000.0));
    for(int i = 0; i < 100; ++i)
        ASSERT_EQ(resampler->ProcessSubBlock(silence.data(), silence.data()), 256);
}

TEST(OutputResampler, PeaksDecayByTheFactorPerFrame)
{
    std::vector<float> left(100, 0.0f), right(100, 0.0f), third(100, 0.0f);
    left[0] = -0.8f;
    right[10] = 0.5f;
    float* channels[3] = {left.data(), right.data(), third.data()};

    float peakLeft = 0.0f, peakRight = 0.2f;
    OutputResampler::FollowPeaks(peakLeft, peakRight, channels, 2, 100);
    // On the left, frame 0 sets the peak to the magnitude of -0.8 and 99 frames of decay follow.
    // On the right, the starting 0.2 decays from frame 0 on until the 0.5 at frame 10 replaces it.
    float expectedLeft = 0.8f, expectedRight = 0.2f;
    for(int frame = 1; frame < 100; ++frame)
        expectedLeft *= 0.999f;
    for(int frame = 0; frame < 100; ++frame)
        expectedRight = frame == 10 ? 0.5f : expectedRight * 0.999f;
    EXPECT_FLOAT_EQ(peakLeft, expectedLeft);
    EXPECT_FLOAT_EQ(peakRight, expectedRight);

    // With one channel, both peaks follow channel 0. With three channels, as below, neither peak
    // is touched, not even by the decay.
    float monoLeft = 0.0f, monoRight = 0.0f;
    OutputResampler::FollowPeaks(monoLeft, monoRight, channels, 1, 100);
    EXPECT_EQ(monoLeft, expectedLeft);
    EXPECT_EQ(monoRight, expectedLeft);

    float keptLeft = 0.3f, keptRight = 0.4f;
    OutputResampler::FollowPeaks(keptLeft, keptRight, channels, 3, 100);
    EXPECT_EQ(keptLeft, 0.3f);
    EXPECT_EQ(keptRight, 0.4f);
}
