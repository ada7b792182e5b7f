#include "DitherTo16Bits.h"

#include <algorithm>
#include <bit>

namespace Orvane::Common
{
namespace
{
uint64_t SplitMix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/** One pass of the conversion over a fixed number of samples, so that the loop needs no scalar remainder and is
    vectorised at the project's optimisation level. r holds count + 1 random values: r[i] is r2 and r[i + 1] is r1
    of sample i. Every step is plain arithmetic (no branch, no floating-point comparison), which the vectoriser
    needs; the results are those of the scalar formula. */
template <int count>
void ConvertSpan(const float* __restrict in, const int32_t* __restrict r, int16_t* __restrict out)
{
    for(int i = 0; i < count; ++i)
    {
        // Limit to full scale on the bits: beyond 1.0 (infinities included) keeps the sign at 1.0, NaN becomes 0.
        const int32_t bits = std::bit_cast<int32_t>(in[i]);
        const int32_t magnitude = bits & 0x7fffffff;
        const int32_t beyondFullScale = (0x3f800000 - magnitude) >> 31; // all ones above 1.0
        const int32_t notANumber = (0x7f800000 - magnitude) >> 31;      // all ones for a NaN
        const int32_t fullScale = (bits & int32_t(0x80000000u)) | 0x3f800000;
        const int32_t limited = ((bits & ~beyondFullScale) | (fullScale & beyondFullScale)) & ~notANumber;
        const float x = std::bit_cast<float>(limited);

        // The difference is taken in 32-bit integers: both values lie from 0 to 2^31 - 1, so it cannot overflow.
        const float tmp =
            (x + DitherTo16Bits::halfStep) + static_cast<float>(r[i + 1] - r[i]) * DitherTo16Bits::ditherFactor;
        // The sign bit stands for tmp < 0: tmp is never -0, since x + halfStep is never -0 and a zero difference
        // adds +0.
        const int32_t minusOneWhenNegative = std::bit_cast<int32_t>(tmp) >> 31;
        out[i] = static_cast<int16_t>(static_cast<int32_t>(tmp * DitherTo16Bits::scale) + minusOneWhenNegative);
    }
}
} // namespace

DitherRandom::DitherRandom(uint64_t seed)
{
    uint64_t state = seed;
    for(int lane = 0; lane < lanes; ++lane)
    {
        const uint64_t a = SplitMix64(state);
        const uint64_t b = SplitMix64(state);
        s0[lane] = static_cast<uint32_t>(a);
        s1[lane] = static_cast<uint32_t>(a >> 32);
        s2[lane] = static_cast<uint32_t>(b);
        s3[lane] = static_cast<uint32_t>(b >> 32);
        if((s0[lane] | s1[lane] | s2[lane] | s3[lane]) == 0)
            s0[lane] = 1; // the one state a generator never leaves
    }
}

void DitherRandom::Step(int32_t* values, int steps)
{
    // The state is worked on in local copies, one lane per generator, so that the compiler keeps the four
    // generators in one vector register each.
    uint32_t a[lanes], b[lanes], c[lanes], d[lanes];
    std::copy(s0, s0 + lanes, a);
    std::copy(s1, s1 + lanes, b);
    std::copy(s2, s2 + lanes, c);
    std::copy(s3, s3 + lanes, d);
    for(int step = 0; step < steps; ++step, values += lanes)
        for(int lane = 0; lane < lanes; ++lane)
        {
            const uint32_t result = a[lane] + d[lane];
            const uint32_t t = b[lane] << 9;
            c[lane] ^= a[lane];
            d[lane] ^= b[lane];
            b[lane] ^= c[lane];
            a[lane] ^= d[lane];
            c[lane] ^= t;
            d[lane] = (d[lane] << 11) | (d[lane] >> 21);
            values[lane] = static_cast<int32_t>(result >> 1);
        }
    std::copy(a, a + lanes, s0);
    std::copy(b, b + lanes, s1);
    std::copy(c, c + lanes, s2);
    std::copy(d, d + lanes, s3);
}

int32_t DitherRandom::Next()
{
    int32_t value;
    Fill(&value, 1);
    return value;
}

void DitherRandom::Fill(int32_t* values, int count)
{
    int done = 0;
    while(done < count && spareAt < lanes)
        values[done++] = spare[spareAt++];
    const int steps = (count - done) / lanes;
    Step(values + done, steps);
    done += steps * lanes;
    if(done < count)
    {
        Step(spare, 1);
        spareAt = 0;
        while(done < count)
            values[done++] = spare[spareAt++];
    }
}

uint64_t DitherTo16Bits::SeedForChannel(int channel)
{
    return 0x51A7D17E5EED0000ull + static_cast<uint64_t>(channel);
}

void DitherTo16Bits::Skip(int count)
{
    alignas(16) int32_t randomValues[span];
    for(int done = 0; done < count; done += span)
    {
        const int n = std::min(span, count - done);
        random.Fill(randomValues, n);
        previous = randomValues[n - 1];
    }
}

void DitherTo16Bits::Convert(const float* in, int count, int16_t* out, int stride)
{
    alignas(16) float samples[span];
    alignas(16) int32_t randomValues[span + 1];
    alignas(16) int16_t converted[span];
    for(int done = 0; done < count; done += span)
    {
        const int n = std::min(span, count - done);
        randomValues[0] = previous;
        random.Fill(randomValues + 1, n);
        previous = randomValues[n];
        int16_t* target = out + static_cast<int64_t>(done) * stride;

        // A whole pass reads the samples where they are and, for adjacent results, writes where they go.
        if(n == span && stride == 1)
        {
            ConvertSpan<span>(in + done, randomValues, target);
            continue;
        }
        const float* source = in + done;
        if(n < span)
        {
            // A last, shorter pass converts silence and unused random values after its samples and drops them.
            std::copy(in + done, in + done + n, samples);
            std::fill(samples + n, samples + span, 0.0f);
            std::fill(randomValues + 1 + n, randomValues + 1 + span, 0);
            source = samples;
        }
        ConvertSpan<span>(source, randomValues, converted);
        if(stride == 1)
            std::copy(converted, converted + n, target);
        else
            for(int i = 0; i < n; ++i)
                target[static_cast<int64_t>(i) * stride] = converted[i];
    }
}
} // namespace Orvane::Common
