#pragma once
#include <cstdint>
#include <smmintrin.h>

namespace Orvane
{
namespace RW17
{
// [set][row][tap]: 16 coefficient sets from sharp (0) to strongly low-passed (15), four phase rows a quarter frame
// apart plus row 4, which is row 0 one tap later. Every row sums to 1 (within 1 / 32767).
extern const float CoeffTables[16][5][8];

// Rows 0-3 of every set in the form the DSP blends: the row's weights, then row + 1 minus the row, so that the
// weights of a fraction are weights + blend x toNext. One cache line each.
struct alignas(64) BlendRow
{
    float weights[8];
    float toNext[8];
};
extern const BlendRow (&BlendRows)[16][4];
} // namespace RW17

/** The 8-tap table interpolator of the PCM playback DSP: the current frame and the seven after it, weighted by a
    blend of two neighbouring phase rows of the coefficient set that the playback increment selects: row =
    fraction >> 24, blended toward row + 1 by the fraction's low 24 bits. Stateless; any thread. */
class RW17Interpolator
{
public:
    static constexpr int kTaps = 8;

    // The coefficient set of a Q26 increment: clamp(increment >> 23, 7, 22) - 7, so increments up to 7/8 of the
    // recorded rate use set 0, twice the recorded rate set 9, and 2.75 times and above set 15.
    static int SelectSet(int32_t increment)
    {
        const int eighths = increment >> 23;
        return (eighths < 7 ? 7 : (eighths > 22 ? 22 : eighths)) - 7;
    }
};

/** The linear interpolator of the PCM playback DSP: the current and the next frame. Stateless; any thread. */
class PcmOscLinearInterpolator
{
public:
    static constexpr int kTaps = 1; // frames of pre-roll; it reads the current frame and the next

    // x0 / 32768 + (x1 - x0) / 32768 x fraction x 2^-26, in single precision.
    static float Interpolate(int x0, int x1, uint32_t fraction)
    {
        return static_cast<float>(x0) / 32768.0f +
               static_cast<float>(x1 - x0) / 32768.0f * static_cast<float>(fraction) * (1.0f / 67108864.0f);
    }
};

} // namespace Orvane
