/*
 * Decodes 8-bit coded samples to 16-bit output by adding a table value to a prediction made from
 * the two previous decoded values of the same channel. Those histories carry over from call to
 * call, so a stream can be decoded in blocks of any size. For loops, the histories at the loop
 * start are saved once and put back at each loop end, because a prediction there must continue
 * from the loop start and not from the end. Reset comes first for a new stream, then SetLoop if it
 * loops, since Reset clears the loop.
 */
#include "SubRate/Components/PcmOsc/MuLawDecompressorDsp.h"

namespace Orvane
{

// Entry 128 + k is sign(k) x 2^31 x (256^(|k| / 128) - 1) / 255. The stored values come from a single-precision
// evaluation and lie within 5 of the exact ones: every entry below is the exact magnitude rounded up (computed in
// double), except the two outermost magnitudes, which keep their single-precision values 2056080347 (|k| = 127)
// and 2147483643 (k = -128). The table is odd-symmetric: entry 128 + k = -(entry 128 - k) for k = 1..127.
const int32_t MuLawDecompressorDsp::muLawTable32[256] = {
    -2147483643, -2056080347, -1968552238, -1884735037, -1804471410, -1727610698, -1654008628, -1583527045, -1516033649,
    -1451401752, -1389510035, -1330242324, -1273487369, -1219138639, -1167094116, -1117256110, -1069531072, -1023829419,
    -980065367,  -938156766,  -898024953,  -859594597,  -822793562,  -787552770,  -753806072,  -721490124,  -690544265,
    -660910410,  -632532933,  -605358567,  -579336306,  -554417303,  -530554784,  -507703958,  -485821931,  -464867631,
    -444801725,  -425586547,  -407186029,  -389565633,  -372692284,  -356534310,  -341061381,  -326244453,  -312055714,
    -298468532,  -285457401,  -272997900,  -261066640,  -249641227,  -238700214,  -228223064,  -218190110,  -208582521,
    -199382263,  -190572065,  -182135390,  -174056403,  -166319938,  -158911474,  -151817105,  -145023514,  -138517948,
    -132288198,  -126322568,  -120609861,  -115139355,  -109900780,  -104884303,  -100080509,  -95480379,   -91075280,
    -86856943,   -82817449,   -78949217,   -75244985,   -71697801,   -68301005,   -65048222,   -61933347,   -58950532,
    -56094179,   -53358925,   -50739638,   -48231400,   -45829502,   -43529438,   -41326888,   -39217720,   -37197973,
    -35263857,   -33411741,   -31638148,   -29939750,   -28313359,   -26755921,   -25264514,   -23836337,   -22468711,
    -21159067,   -19904948,   -18703999,   -17553967,   -16452692,   -15398108,   -14388234,   -13421176,   -12495118,
    -11608322,   -10759123,   -9945928,    -9167209,    -8421505,    -7707417,    -7023603,    -6368781,    -5741722,
    -5141248,    -4566231,    -4015594,    -3488302,    -2983365,    -2499836,    -2036807,    -1593409,    -1168810,
    -762212,     -372852,     0,           372852,      762212,      1168810,     1593409,     2036807,     2499836,
    2983365,     3488302,     4015594,     4566231,     5141248,     5741722,     6368781,     7023603,     7707417,
    8421505,     9167209,     9945928,     10759123,    11608322,    12495118,    13421176,    14388234,    15398108,
    16452692,    17553967,    18703999,    19904948,    21159067,    22468711,    23836337,    25264514,    26755921,
    28313359,    29939750,    31638148,    33411741,    35263857,    37197973,    39217720,    41326888,    43529438,
    45829502,    48231400,    50739638,    53358925,    56094179,    58950532,    61933347,    65048222,    68301005,
    71697801,    75244985,    78949217,    82817449,    86856943,    91075280,    95480379,    100080509,   104884303,
    109900780,   115139355,   120609861,   126322568,   132288198,   138517948,   145023514,   151817105,   158911474,
    166319938,   174056403,   182135390,   190572065,   199382263,   208582521,   218190110,   228223064,   238700214,
    249641227,   261066640,   272997900,   285457401,   298468532,   312055714,   326244453,   341061381,   356534310,
    372692284,   389565633,   407186029,   425586547,   444801725,   464867631,   485821931,   507703958,   530554784,
    554417303,   579336306,   605358567,   632532933,   660910410,   690544265,   721490124,   753806072,   787552770,
    822793562,   859594597,   898024953,   938156766,   980065367,   1023829419,  1069531072,  1117256110,  1167094116,
    1219138639,  1273487369,  1330242324,  1389510035,  1451401752,  1516033649,  1583527045,  1654008628,  1727610698,
    1804471410,  1884735037,  1968552238,  2056080347,
};

// Starts with silent histories and no loop, so the first decoded sample depends on its table value
// alone.
MuLawDecompressorDsp::MuLawDecompressorDsp()
{
    const int16_t zero[2] = {0, 0};
    Reset(zero, zero);
}

void MuLawDecompressorDsp::Reset(const int16_t startY1[2], const int16_t startY2[2])
{
    for(int channel = 0; channel < 2; ++channel)
    {
        // Places the 16-bit value in the upper half of the 32-bit history. The unsigned casts
        // avoid shifting a negative number: -1 becomes 0xFFFF and then 0xFFFF0000, which is
        // -65536.
        y1[channel] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(startY1[channel])) << 16);
        y2[channel] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(startY2[channel])) << 16);
        savedY1[channel] = y1[channel];
        savedY2[channel] = y2[channel];
    }
    framesToLoopStart = kNoLoop;
    framesToLoopEnd = kNoLoop;
    loopLength = kNoLoop;
    captureLoopStart = false;
}

// loopStart and loopEnd count frames from the next one to be decoded. The length is taken as given
// and must be positive, because Decompress steps from one loop end to the next by it. Setting
// captureLoopStart makes the next pass over the loop start save the histories.
void MuLawDecompressorDsp::SetLoop(int32_t loopStart, int32_t loopEnd, int32_t length)
{
    framesToLoopStart = loopStart;
    framesToLoopEnd = loopEnd;
    loopLength = length;
    captureLoopStart = true;
}

// The prediction is 2 x (y1 x a + y2 x b) in Q15, so a coefficient of 16384 stands for a factor of
// 1. With y1 = 65536, a = 16384, b = 0 and coded = 0, the rounded product is 32768, doubled 65536,
// the table adds 0, and the result is 1. y1 and y2 are references to one channel's histories and
// are updated.
int16_t MuLawDecompressorDsp::DecodeSample(int32_t& y1, int32_t& y2, int8_t coded, int16_t a, int16_t b)
{
    // Q15 products rounded; each kept as 32 bits, their sum wraps as 32-bit arithmetic does.
    const int64_t productA = static_cast<int64_t>(y1) * a;
    const int64_t productB = static_cast<int64_t>(y2) * b;
    const uint32_t roundedA = static_cast<uint32_t>((productA + 16384) >> 15);
    const uint32_t roundedB = static_cast<uint32_t>((productB + 16384) >> 15);
    // The limits of the doubling below: 2^30 - 1 becomes 2^31 - 2, 2^30 is held at INT32_MAX, and
    // -2^30 gives exactly INT32_MIN.
    int32_t prediction = static_cast<int32_t>(roundedA + roundedB);

    // Doubled with saturation.
    if(prediction > 0)
        prediction = prediction < (1 << 30) ? prediction * 2 : INT32_MAX;
    else if(prediction < 0)
        prediction = prediction >= -(1 << 30) ? prediction * 2 : INT32_MIN;

    // The coded byte is promoted to int before the addition, so -128 to 127 maps to entries 0 to
    // 255. The sum is formed in 64 bits so that it can be clamped rather than wrap.
    const int64_t sum = static_cast<int64_t>(prediction) + muLawTable32[coded + 128];
    const int32_t y = sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum));
    // The older value moves on before y1 is replaced. The history keeps all 32 bits, while the
    // output is only the upper 16, so the dropped fraction still feeds later predictions.
    y2 = y1;
    y1 = y;
    return static_cast<int16_t>(y >> 16);
}

// Takes one interleaved pair. Each channel has its own histories and coefficients, so neither
// influences the other.
void MuLawDecompressorDsp::DecompressStereoSample(MuLawDecompressorDsp& state, int16_t* output, const int8_t* input,
                                                  const int16_t* coefficientsA, const int16_t* coefficientsB)
{
    output[0] = DecodeSample(state.y1[0], state.y2[0], input[0], coefficientsA[0], coefficientsB[0]);
    output[1] = DecodeSample(state.y1[1], state.y2[1], input[1], coefficientsA[1], coefficientsB[1]);
}

template <int Channels>
void MuLawDecompressorDsp::DecodeFrames(int16_t* output, const int8_t* input, int count,
                                        const MuLawDecompressorParams& params)
{
    for(int frame = 0; frame < count; ++frame)
    {
        // Chosen at compile time, so the frame loop carries no channel test. Mono uses only the
        // channel 0 histories and coefficients.
        if constexpr(Channels == 2)
            DecompressStereoSample(*this, output + 2 * frame, input + 2 * frame, params.coefficientA,
                                   params.coefficientB);
        else
            output[frame] = DecodeSample(y1[0], y2[0], input[frame], params.coefficientA[0], params.coefficientB[0]);
    }
}

// Splits the call at the loop start and at each loop end. With start 10, end 30, length 20 and
// count 100, it decodes 10 frames and saves the histories, reloads them at 30, 50, 70 and 90,
// decodes the last 10 frames and leaves 20 - 10 = 10 frames to the next loop end.
template <int Channels>
void MuLawDecompressorDsp::Decompress(int16_t* output, const int8_t* input, int count,
                                      const MuLawDecompressorParams& params)
{
    if(count <= 0)
        return;
    if(loopLength == kNoLoop)
    {
        // Without loop the counters stay at their "never" value.
        DecodeFrames<Channels>(output, input, count, params);
        return;
    }

    // Frames are counted from the start of this call.
    int64_t done = 0;
    // Equality counts: when the call ends exactly at the loop start, the histories have to be
    // saved now, before the next call changes them.
    if(captureLoopStart && count >= framesToLoopStart)
    {
        DecodeFrames<Channels>(output, input, framesToLoopStart, params);
        done = framesToLoopStart;
        for(int channel = 0; channel < 2; ++channel)
        {
            savedY1[channel] = y1[channel];
            savedY2[channel] = y2[channel];
        }
        captureLoopStart = false;
    }

    // Held in 64 bits because adding loopLength near the end of a long call could exceed the
    // 32-bit range.
    int64_t loopEnd = framesToLoopEnd;
    if(count < loopEnd)
    {
        DecodeFrames<Channels>(output + Channels * done, input + Channels * done, static_cast<int>(count - done),
                               params);
        // Counters are relative to the start of a call, so they move down by the frames consumed.
        // Start 10 and end 30 become 6 and 26 after 4 frames. Once the histories are saved, the
        // loop start is no longer needed and its counter is left alone.
        framesToLoopEnd -= count;
        if(captureLoopStart)
            framesToLoopStart -= count;
        return;
    }

    // One or more loop ends fall inside this call (a call ending exactly on one reloads before it returns).
    while(loopEnd <= count)
    {
        // Only the histories jump back. The input pointer keeps moving forward, so the caller has
        // to supply the loop's coded frames again for each repetition.
        DecodeFrames<Channels>(output + Channels * done, input + Channels * done, static_cast<int>(loopEnd - done),
                               params);
        done = loopEnd;
        for(int channel = 0; channel < 2; ++channel)
        {
            y1[channel] = savedY1[channel];
            y2[channel] = savedY2[channel];
        }
        loopEnd += loopLength;
    }
    DecodeFrames<Channels>(output + Channels * done, input + Channels * done, static_cast<int>(count - done), params);
    // The loop above stops at the first end beyond count, so this lies between 1 and loopLength
    // and is never 0.
    framesToLoopEnd = static_cast<int32_t>(loopEnd - count);
}

void MuLawDecompressorDsp::DecompressMono(int16_t* output, const int8_t* input, int count,
                                          const MuLawDecompressorParams& params)
{
    Decompress<1>(output, input, count, params);
}

// The count is in frames, so this reads 2 x count coded bytes and writes 2 x count samples.
void MuLawDecompressorDsp::DecompressStereo(int16_t* output, const int8_t* input, int count,
                                            const MuLawDecompressorParams& params)
{
    Decompress<2>(output, input, count, params);
}

} // namespace Orvane
