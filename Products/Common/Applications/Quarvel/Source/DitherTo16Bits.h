#pragma once

#include <cstdint>

namespace Orvane::Common
{
/** Uniform random values from 0 to 2,147,483,647 (31 bits, the range of the C library's rand), made by four
    interleaved xoshiro128+ generators: value i comes from generator i % 4, so four values are made per step and
    a block of them in one loop. Each generator's top 31 bits are used. The same seed gives the same values.
    Owned by one converter; not shared between threads. */
class DitherRandom
{
public:
    static constexpr int32_t maxValue = 2147483647;

    explicit DitherRandom(uint64_t seed);

    int32_t Next();
    // The next count values, the same as count calls of Next.
    void Fill(int32_t* values, int count);

private:
    static constexpr int lanes = 4;
    void Step(int32_t* values, int steps); // steps x one value from each generator

    uint32_t s0[lanes], s1[lanes], s2[lanes], s3[lanes];
    int32_t spare[lanes]; // made by the last step and not handed out yet: spare[spareAt] onwards
    int spareAt = lanes;
};

/** Converts floating-point audio of one channel to 16-bit values with a dither made of the difference of two
    successive random values (a triangular density over two steps). Full scale is 32766:
    out = tmp x 32766 truncated toward zero, minus 1 when tmp < 0, where tmp = (x + 0.5 / 32766) + (r1 - r2) x
    (1 / 32766) / 2147483647 and r1, r2 are the new and the previous random value (0 before the first). Samples
    beyond full scale are limited to it first and a NaN counts as silence, so every result fits 16 bits. There is
    no noise shaping: an error feedback with a shaping factor of 0 never changes a result, so none is kept.
    Single-precision arithmetic throughout; the loop is written so that the compiler vectorises it.
    One converter per channel, carried across the blocks of a file; used by one thread. */
class DitherTo16Bits
{
public:
    explicit DitherTo16Bits(uint64_t seed) : random(seed) {}

    // The seed of a channel's converter: every read of a file converts it the same way.
    static uint64_t SeedForChannel(int channel);

    // Converts count samples of in, each written stride values apart from the one before in out.
    void Convert(const float* in, int count, int16_t* out, int stride);

    // Leaves the converter as count samples of Convert would, without converting any.
    void Skip(int count);

    // Constants as stored.
    static constexpr float scale = 32766.0f;
    static constexpr float halfStep = 1.5259720e-05f;     // 0.5 / scale
    static constexpr float ditherFactor = 1.4211722e-14f; // (1 / scale) / 2147483647

private:
    static constexpr int span = 256; // samples converted per pass of the vectorised loop

    DitherRandom random;
    int32_t previous = 0; // r2 of the next sample
};
} // namespace Orvane::Common
