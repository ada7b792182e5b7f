#include "SubRate/Components/PcmOsc/OutputResampler.h"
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

float DotProduct48(const float* a, const float* b)
{
    __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
    for(int i = 0; i < kTaps; i += 8)
    {
        sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_load_ps(b + i)));
        sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_load_ps(b + i + 4)));
    }
    __m128 sum = _mm_add_ps(sum0, sum1);
    sum = _mm_hadd_ps(sum, sum);
    sum = _mm_hadd_ps(sum, sum);
    return _mm_cvtss_f32(sum);
}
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
    for(int phase = 0; phase < kPhases; ++phase)
        for(int tap = 0; tap < kTaps; ++tap)
            phaseTaps[phase][kTaps - 1 - tap] = coefficients[kPhases * tap + phase];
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
    {
        const double e = readPosition + kFirstRead + k * step;
        const double f = kPhases * e;
        const int m = static_cast<int>(f);
        const int phase = m % kPhases;
        const int next = (m + 1) % kPhases;
        const int i0 = static_cast<int>(e);
        const int i1 = static_cast<int>(e + 0.0625);
        const double fraction = f - m;
        for(int channel = 0; channel < 2; ++channel)
        {
            const float a = DotProduct48(history[channel] + i0 - (kTaps - 1), phaseTaps[phase]);
            const float b = DotProduct48(history[channel] + i1 - (kTaps - 1), phaseTaps[next]);
            const float value = static_cast<float>(a * (1.0 - fraction) + b * fraction);
            (channel == 0 ? stagedLeft : stagedRight)[k] = value;
        }
    }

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
        left = std::fmax(left * 0.999f, std::fabs(leftChannel[frame]));
        right = std::fmax(right * 0.999f, std::fabs(rightChannel[frame]));
    }
    leftPeak = left;
    rightPeak = right;
}

} // namespace Orvane
