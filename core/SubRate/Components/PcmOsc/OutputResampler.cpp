#include "SubRate/Components/PcmOsc/OutputResampler.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <smmintrin.h>

namespace Orvane
{
namespace
{
constexpr int kPhases = 16;
constexpr int kTaps = 48;
constexpr int kFirstRead = 385; // history index of the first new frame after a reset
constexpr int kLookBehind = 321;
constexpr int kKernelFirst = 54; // the blended kernel starts 54 frames before the output frame's whole input frame
} // namespace

OutputResampler::OutputResampler()
{
    // Kaiser window, I0(8 sqrt(1 - d^2)) / I0(8) with the Bessel series cut after k = 9.
    for(int i = 0; i < kFilterLength; ++i)
    {
        const double d = (2.0 * i + 1.0 - kFilterLength) / (kFilterLength - 1);
        const double z = 4.0 * std::sqrt(1.0 - d * d);
        double sum = 1.0, term = 1.0;
        for(int k = 1; k <= 9; ++k)
        {
            term *= z / k;
            sum += term * term;
        }
        window[i] = static_cast<float>(sum / 427.4682240449906);
    }
    ComputeFilter();
    Reset();
}

void OutputResampler::ComputeFilter()
{
    cutoff = deviceRate > kEngineRate ? 34000.0 : 0.85 * deviceRate;
    const float omega = static_cast<float>(cutoff / (kEngineRate * kPhases)) * 3.1415927f;
    float sum = 0.0f;
    for(int i = 0; i < kFilterLength; ++i)
    {
        const float x = (static_cast<float>(i) + 0.5f - 384.0f) * omega;
        float h = x == 0.0f ? 1.0f : static_cast<float>(std::sin(static_cast<double>(x)) / x);
        h *= window[i];
        coefficients[i] = h;
        sum += h;
    }
    const float scale = 15.2f / sum;
    for(int i = 0; i < kFilterLength; ++i)
        coefficients[i] *= scale;

    // Kernel entry k weighs history[i0 - kKernelFirst + k], that is tap t = kKernelFirst - k of the phase, or of
    // the next phase's taps, which after phase 15 start one frame later (phase 0 of frame i0 + 1).
    for(int phase = 0; phase < kPhases; ++phase)
        for(int k = 0; k < kKernelLength; ++k)
        {
            const int tap = kKernelFirst - k;
            const int nextTap = phase == kPhases - 1 ? tap + 1 : tap;
            const int nextPhase = (phase + 1) % kPhases;
            const float start = tap >= 0 && tap < kTaps ? coefficients[kPhases * tap + phase] : 0.0f;
            const float next = nextTap >= 0 && nextTap < kTaps ? coefficients[kPhases * nextTap + nextPhase] : 0.0f;
            kernelStart[phase][k] = start;
            kernelSlope[phase][k] = next - start;
        }
}

void OutputResampler::Reset()
{
    writePosition = kFirstRead;
    readPosition = 0.0;
    std::memset(history, 0, sizeof history);
    std::memset(leftover, 0, sizeof leftover);
    leftoverRead = 0;
    leftoverCount = 0;
}

bool OutputResampler::Prepare(double rate)
{
    const bool supported = rate == 0.0 || (rate >= kMinDeviceRate && rate <= kMaxDeviceRate);
    if(!supported) // also NaN
    {
        prepared = false;
        Reset();
        return false;
    }
    deviceRate = rate;
    const float newRatio = static_cast<float>(deviceRate / kEngineRate);
    if(newRatio != ratio)
    {
        ratio = newRatio;
        step = 1.0 / static_cast<double>(ratio);
        ComputeFilter();
    }
    prepared = true;
    Reset();
    return true;
}

// One output frame at input position e: per channel a = sum over t of history[i0 - t] x coefficients[16 t + phase]
// and b the same from i1 with the next phase, blended as a x (1 - frac) + b x frac, where phase and frac come from
// 16 e and i1 is i0, or i0 + 1 after phase 15. The blend is taken on the weights, once for both channels.
inline void OutputResampler::FilterFrame(double e, float& left, float& right) const
{
    const double f = kPhases * e;
    const int m = static_cast<int>(f);
    const int phase = m % kPhases;
    const int i0 = static_cast<int>(e);
    const int i1 = static_cast<int>(e + 0.0625);
    const double fraction = f - m;
    if(i1 != (phase == kPhases - 1 ? i0 + 1 : i0))
    {
        // Only where e + 1/16 rounds across a frame that 16 e does not.
        FilterFrameWithTwoSums(i0, i1, m, fraction, left, right);
        return;
    }

    const __m128 blend = _mm_set1_ps(static_cast<float>(fraction));
    const float* start = kernelStart[phase];
    const float* slope = kernelSlope[phase];
    const float* historyLeft = history[0] + i0 - kKernelFirst;
    const float* historyRight = history[1] + i0 - kKernelFirst;
    // Two sums per channel, so that the additions of one frame do not wait on each other.
    __m128 left0 = _mm_setzero_ps(), left1 = _mm_setzero_ps(), right0 = _mm_setzero_ps(), right1 = _mm_setzero_ps();
    for(int k = 0; k < kKernelLength; k += 8)
    {
        const __m128 weights0 = _mm_add_ps(_mm_load_ps(start + k), _mm_mul_ps(_mm_load_ps(slope + k), blend));
        const __m128 weights1 = _mm_add_ps(_mm_load_ps(start + k + 4), _mm_mul_ps(_mm_load_ps(slope + k + 4), blend));
        left0 = _mm_add_ps(left0, _mm_mul_ps(_mm_loadu_ps(historyLeft + k), weights0));
        right0 = _mm_add_ps(right0, _mm_mul_ps(_mm_loadu_ps(historyRight + k), weights0));
        left1 = _mm_add_ps(left1, _mm_mul_ps(_mm_loadu_ps(historyLeft + k + 4), weights1));
        right1 = _mm_add_ps(right1, _mm_mul_ps(_mm_loadu_ps(historyRight + k + 4), weights1));
    }
    const __m128 sumLeft = _mm_add_ps(left0, left1), sumRight = _mm_add_ps(right0, right1);
    const __m128 pairs = _mm_hadd_ps(sumLeft, sumRight);
    const __m128 sums = _mm_hadd_ps(pairs, pairs); // left, right, left, right
    left = _mm_cvtss_f32(sums);
    right = _mm_cvtss_f32(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 1, 1)));
}

// The two filter sums of a frame as they stand: a from i0 with the phase, b from i1 with the next phase.
void OutputResampler::FilterFrameWithTwoSums(int i0, int i1, int m, double fraction, float& left, float& right) const
{
    const int phase = m % kPhases, next = (m + 1) % kPhases;
    for(int channel = 0; channel < 2; ++channel)
    {
        float a = 0.0f, b = 0.0f;
        for(int tap = 0; tap < kTaps; ++tap)
        {
            a += history[channel][i0 - tap] * coefficients[kPhases * tap + phase];
            b += history[channel][i1 - tap] * coefficients[kPhases * tap + next];
        }
        (channel == 0 ? left : right) = static_cast<float>(a * (1.0 - fraction) + b * fraction);
    }
}

int OutputResampler::ProcessSubBlock(const float* left, const float* right)
{
    if(!prepared)
        return 0;
    if(ratio == 1.0f || ratio == 0.0f)
    {
        std::memcpy(stagedLeft, left, kSubBlockFrames * sizeof(float));
        std::memcpy(stagedRight, right, kSubBlockFrames * sizeof(float));
        return kSubBlockFrames;
    }

    std::memcpy(history[0] + writePosition, left, kSubBlockFrames * sizeof(float));
    std::memcpy(history[1] + writePosition, right, kSubBlockFrames * sizeof(float));
    const int previousWrite = writePosition;
    writePosition += kSubBlockFrames;

    const int available = previousWrite - static_cast<int>(readPosition) - kLookBehind;
    if(available <= 0)
        return 0;
    int count = static_cast<int>(static_cast<float>(available) * ratio);
    // Near the top rate a sub-block may ask for a few more frames than the staging holds; producing fewer only
    // delays them, since each frame consumes at least a quarter input frame.
    if(count > kMaxFramesPerSubBlock)
        count = kMaxFramesPerSubBlock;

    for(int k = 0; k < count; ++k)
        FilterFrame(readPosition + kFirstRead + k * step, stagedLeft[k], stagedRight[k]);

    readPosition += count * step;
    const int shift = static_cast<int>(readPosition);
    if(shift > 0)
    {
        for(int channel = 0; channel < 2; ++channel)
            std::memmove(history[channel], history[channel] + shift, (writePosition - shift) * sizeof(float));
        writePosition -= shift;
        readPosition -= shift;
    }
    return count;
}

int OutputResampler::WriteLeftover(float* const* channels, int numChannels, int numFrames)
{
    const int count = leftoverCount < numFrames ? leftoverCount : numFrames;
    for(int channel = 0; channel < numChannels; ++channel)
        std::memcpy(channels[channel], leftover[channel == 0 ? 0 : 1] + leftoverRead, count * sizeof(float));
    leftoverRead += count;
    leftoverCount -= count;
    if(leftoverCount == 0)
        leftoverRead = 0;
    return count;
}

int OutputResampler::WriteStaged(int numStaged, float* const* channels, int numChannels, int firstFrame, int numFrames)
{
    const int room = numFrames - firstFrame;
    const int count = numStaged < room ? numStaged : (room > 0 ? room : 0);
    for(int channel = 0; channel < numChannels; ++channel)
        std::memcpy(channels[channel] + firstFrame, channel == 0 ? stagedLeft : stagedRight, count * sizeof(float));

    // What does not fit waits for the next block; it is only produced once the earlier leftover is written.
    const int rest = numStaged - count;
    std::memmove(leftover[0], leftover[0] + leftoverRead, leftoverCount * sizeof(float));
    std::memmove(leftover[1], leftover[1] + leftoverRead, leftoverCount * sizeof(float));
    leftoverRead = 0;
    const int kept = rest < kMaxFramesPerSubBlock - leftoverCount ? rest : kMaxFramesPerSubBlock - leftoverCount;
    std::memcpy(leftover[0] + leftoverCount, stagedLeft + count, kept * sizeof(float));
    std::memcpy(leftover[1] + leftoverCount, stagedRight + count, kept * sizeof(float));
    leftoverCount += kept;
    return count;
}

void OutputResampler::FollowPeaks(float& leftPeak, float& rightPeak, const float* const* channels, int numChannels,
                                  int numFrames)
{
    if(numChannels < 1 || numChannels > 2)
        return;
    float left = leftPeak, right = rightPeak;
    const float* leftChannel = channels[0];
    const float* rightChannel = channels[numChannels == 2 ? 1 : 0];
    for(int frame = 0; frame < numFrames; ++frame)
    {
        left = std::max(left * 0.999f, std::fabs(leftChannel[frame]));
        right = std::max(right * 0.999f, std::fabs(rightChannel[frame]));
    }
    leftPeak = left;
    rightPeak = right;
}

} // namespace Orvane
