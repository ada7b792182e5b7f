/*
 * Checks a decoder that adds a table value for each input byte to a prediction made from earlier
 * output, in mono and stereo. The table, the plain decoding and the saturation are tested first,
 * each with the other influences set to zero where possible. The later tests are about the
 * history: it must carry over from call to call, and with a loop set it must return to its state
 * at the loop start on each pass. A decoder is given its history by Reset before SetLoop, and then
 * decodes in calls of any length.
 */
#include "SubRate/Components/PcmOsc/MuLawDecompressorDsp.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace Orvane;

namespace
{
// The fixed seed gives the same bytes on each run. Numbers are drawn as int and narrowed
// afterwards, since the standard does not allow uniform_int_distribution to be used with int8_t.
std::vector<int8_t> RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> bytes(count);
    for(auto& b : bytes)
        b = static_cast<int8_t>(byte(random));
    return bytes;
}

// Each pair holds one coefficient per channel, and the first pair weights the newest history
// value. The channels differ, so mixing them up in stereo changes the output.
const MuLawDecompressorParams kPredictor = {{26214, 22000}, {-11469, -9000}};
} // namespace

TEST(MuLawDecompressorDsp, TableHoldsTheGivenEntriesAndIsOddSymmetric)
{
    const std::pair<int, int32_t> entries[] = {
        {0, -2147483643}, {1, -2056080347}, {64, -126322568}, {127, -372852},   {128, 0},
        {129, 372852},    {130, 762212},    {131, 1168810},   {200, 182135390}, {255, 2056080347},
    };
    for(const auto& [index, value] : entries)
        EXPECT_EQ(MuLawDecompressorDsp::muLawTable32[index], value) << index;
    // The mirror of 128 + k is 128 - k, so 255 pairs with 1. Entry 0 is left out because its
    // partner would be 256, past the end of the table.
    for(int k = 1; k <= 127; ++k)
        EXPECT_EQ(MuLawDecompressorDsp::muLawTable32[128 + k], -MuLawDecompressorDsp::muLawTable32[128 - k]) << k;
}

TEST(MuLawDecompressorDsp, ZeroHistoryAndCoefficientsDecodeTheTableEntry)
{
    // With all coefficients at zero the prediction is zero, even though the history fills up while
    // the 256 bytes are decoded.
    const MuLawDecompressorParams none = {{0, 0}, {0, 0}};
    std::vector<int8_t> bytes(256);
    // Covers each byte value once. Byte b reads table entry b + 128, so position i in the output
    // belongs to entry i.
    for(int i = 0; i < 256; ++i)
        bytes[i] = static_cast<int8_t>(i - 128);
    std::vector<int16_t> decoded(256);
    MuLawDecompressorDsp decoder;
    decoder.DecompressMono(decoded.data(), bytes.data(), 256, none);
    // The output sample is the upper half of the 32-bit value. The shift rounds down, so entry 0,
    // -2147483643, gives -32768 and not -32767.
    for(int i = 0; i < 256; ++i)
        EXPECT_EQ(decoded[i], static_cast<int16_t>(MuLawDecompressorDsp::muLawTable32[i] >> 16)) << i;
    EXPECT_EQ(decoded[128], 0);
    EXPECT_EQ(decoded[255], 31373);
    EXPECT_EQ(decoded[0], -32768);
}

TEST(MuLawDecompressorDsp, PredictionAndSumSaturate)
{
    struct Case
    {
        const char* name;
        int16_t y1;
        int16_t a;
        int8_t byte;
        int32_t expected;
    };
    // A coefficient of 16384 weighs as one: 32767 * 16384 * 4 = 2147418112, which still fits. With
    // 16385 the same sum is 2147549180, above INT32_MAX, so it saturates. Byte 0 reads table entry
    // 128, which is 0, and leaves the prediction alone; 127 and -128 read the two ends of the
    // table. In the last case 2^30 - 2147483643 = -1073741819 is in range and must come out
    // unclipped.
    const Case cases[] = {
        {"prediction of 2^30 or more doubles to the maximum", 32767, 16385, 0, INT32_MAX},
        {"prediction just below 2^30 doubles", 32767, 16384, 0, 2147418112},
        {"positive prediction plus positive residual", 16384, 16384, 127, INT32_MAX},
        {"prediction below -2^30 doubles to the minimum", -32768, 16385, 0, INT32_MIN},
        {"negative prediction plus negative residual", -16384, 16384, -128, INT32_MIN},
        {"opposite signs do not saturate", 16384, 16384, -128, (1 << 30) - 2147483643},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MuLawDecompressorDsp decoder;
        // Both channels get the same history, coefficient and byte, so one stereo frame tests the
        // saturation of each.
        const int16_t y1[2] = {c.y1, c.y1}, y2[2] = {0, 0};
        decoder.Reset(y1, y2);
        const MuLawDecompressorParams params = {{c.a, c.a}, {0, 0}};
        const int8_t input[2] = {c.byte, c.byte};
        int16_t output[2];
        decoder.DecompressStereo(output, input, 1, params);
        EXPECT_EQ(decoder.GetY1(0), c.expected);
        EXPECT_EQ(decoder.GetY1(1), c.expected);
        // After one frame the former newest value has moved to the older place. The history is
        // kept in 32 bits, so the 16-bit value given to Reset appears multiplied by 65536.
        EXPECT_EQ(decoder.GetY2(0), c.y1 * 65536);
        EXPECT_EQ(output[0], static_cast<int16_t>(c.expected >> 16));
    }
}

// A loop from frame 5 to frame 11 (length 7). The input is the sample in playing order, so every pass through the
// loop must decode exactly as the first pass did.
TEST(MuLawDecompressorDsp, EveryLoopPassStartsFromTheHistoryAtTheLoopStart)
{
    // The loop end is exclusive: frame 12 is the first one past the loop, and 12 - 5 gives the
    // length 7.
    constexpr int kLoopStart = 5, kLoopEnd = 12, kLoopLength = 7, kTotal = 100;
    for(int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        const std::vector<int8_t> sample = RandomBytes(kLoopEnd * channels, 20 + channels);
        const int16_t y1[2] = {1200, -800}, y2[2] = {900, -300};

        // The reference comes from a decoder without a loop that runs through the sample once,
        // from the same starting history.
        std::vector<int16_t> firstPass(kLoopEnd * channels);
        MuLawDecompressorDsp plain;
        plain.Reset(y1, y2);
        if(channels == 2)
            plain.DecompressStereo(firstPass.data(), sample.data(), kLoopEnd, kPredictor);
        else
            plain.DecompressMono(firstPass.data(), sample.data(), kLoopEnd, kPredictor);

        std::vector<int8_t> input;
        std::vector<int16_t> expected;
        for(int frame = 0; frame < kTotal; ++frame)
        {
            // Maps a playing position to its sample frame: 0 to 11 stay as they are, 12 goes back
            // to 5, 18 is 11 and 19 is 5 again.
            const int source = frame < kLoopEnd ? frame : kLoopStart + (frame - kLoopEnd) % kLoopLength;
            for(int channel = 0; channel < channels; ++channel)
            {
                input.push_back(sample[source * channels + channel]);
                expected.push_back(firstPass[source * channels + channel]);
            }
        }

        // Whole, frame by frame, in passes of several loop lengths, and in calls ending on loop ends.
        const std::vector<std::vector<int>> splits = {
            {kTotal}, std::vector<int>(kTotal, 1), {3, 40, 57}, {kLoopEnd, kLoopLength, kLoopLength, 74}, {12, 1, 87}};
        // Each split adds up to the 100 frames of kTotal. The result must not depend on where
        // calls are cut, whether one call crosses several loop ends or stops exactly on one.
        for(const auto& counts : splits)
        {
            MuLawDecompressorDsp decoder;
            decoder.Reset(y1, y2);
            decoder.SetLoop(kLoopStart, kLoopEnd, kLoopLength);
            std::vector<int16_t> output(kTotal * channels);
            int done = 0;
            for(int count : counts)
            {
                // Counts are in frames, and stereo samples are interleaved, so the offsets into
                // both buffers are doubled.
                if(channels == 2)
                    decoder.DecompressStereo(output.data() + done * 2, input.data() + done * 2, count, kPredictor);
                else
                    decoder.DecompressMono(output.data() + done, input.data() + done, count, kPredictor);
                done += count;
                // After 3 frames 9 remain up to the loop end. After 43, (43 - 12) % 7 = 3 frames
                // of the loop are done and 4 remain. Exactly on a loop end the answer is a full 7,
                // never 0.
                const int intoLoop = done < kLoopEnd ? -1 : (done - kLoopEnd) % kLoopLength;
                EXPECT_EQ(decoder.GetFramesToLoopEnd(), intoLoop < 0 ? kLoopEnd - done : kLoopLength - intoLoop);
            }
            EXPECT_EQ(output, expected);
        }
    }
}

TEST(MuLawDecompressorDsp, CallEndingOnTheLoopEndReloadsBeforeItReturns)
{
    const std::vector<int8_t> bytes = RandomBytes(10, 30);
    const int16_t y1[2] = {100, 0}, y2[2] = {-50, 0};
    MuLawDecompressorDsp decoder;
    decoder.Reset(y1, y2);
    decoder.SetLoop(4, 10, 6);
    int16_t output[10];
    // Stops exactly on the loop start, so the history read below is the one that each later pass
    // has to begin with.
    decoder.DecompressMono(output, bytes.data(), 4, kPredictor);
    EXPECT_FALSE(decoder.IsCapturingLoopStart()); // captured at the end of the call
    const int32_t loopStartY1 = decoder.GetY1(0), loopStartY2 = decoder.GetY2(0);
    // These 6 frames end exactly on the loop end. If the reload waited for the next call, the
    // getters would still show the history left by the last frame of the loop.
    decoder.DecompressMono(output + 4, bytes.data() + 4, 6, kPredictor);
    EXPECT_EQ(decoder.GetY1(0), loopStartY1);
    EXPECT_EQ(decoder.GetY2(0), loopStartY2);
    EXPECT_EQ(decoder.GetFramesToLoopEnd(), 6);
}

TEST(MuLawDecompressorDsp, WithoutLoopTheHistoryRunsOn)
{
    const std::vector<int8_t> bytes = RandomBytes(50, 31);
    const int16_t zero[2] = {0, 0};
    MuLawDecompressorDsp whole, pieces;
    whole.Reset(zero, zero);
    pieces.Reset(zero, zero);
    int16_t a[50], b[50];
    // SetLoop is not called on either decoder. The second one gets the same 50 bytes in calls of
    // 20 and 30, so any history lost between the calls would change b from sample 20 on.
    whole.DecompressMono(a, bytes.data(), 50, kPredictor);
    pieces.DecompressMono(b, bytes.data(), 20, kPredictor);
    pieces.DecompressMono(b + 20, bytes.data() + 20, 30, kPredictor);
    EXPECT_TRUE(std::equal(a, a + 50, b));
    // Decoding 50 frames does not count this value down; it stays the fixed marker for having no
    // loop.
    EXPECT_EQ(pieces.GetFramesToLoopEnd(), MuLawDecompressorDsp::kNoLoop);
}
