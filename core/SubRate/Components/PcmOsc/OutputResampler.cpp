#include "SubRate/Components/PcmOsc/OutputResampler.h"
#include "Util/CpuFeatures.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace Orvane
{
namespace
{
constexpr int kPhases = 16;
constexpr int kTaps = 48;
constexpr int kFirstRead = 385; // history index of the first new frame after a reset
constexpr int kLookBehind = 321;
constexpr int kKernelFirst = 50; // the blended kernel starts 50 frames before the output frame's whole input frame
// The frames past the newest one that the kernel's loads can reach, with weight zero (AVX2 reaches 5).
constexpr int kLoadsPastFrame = 8;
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
    avx2 = Orvane::CpuHasAvx2();
}

bool OutputResampler::UseAvx2(bool on)
{
    avx2 = on && Orvane::CpuHasAvx2();
    return avx2;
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
        for(int k = 0; k < kKernelStorage; ++k)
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
    std::memset(historyStore, 0, sizeof historyStore);
    historyStart = 0;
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

// Where one output frame at input position e reads: per channel a = sum over t of history[i0 - t] x
// coefficients[16 t + phase] and b the same from i1 with the next phase, blended as a x (1 - frac) + b x frac, where
// phase and frac come from 16 e and i1 is i0, or i0 + 1 after phase 15. The blend is taken on the weights, once for
// both channels, unless e + 1/16 rounds across a frame that 16 e does not (twoSums).
struct OutputResampler::FramePlace
{
    int i0;
    int phase;
    int m;
    int i1;
    double fraction;
    bool twoSums;
};

inline OutputResampler::FramePlace OutputResampler::Place(double e)
{
    FramePlace place;
    const double f = kPhases * e; // exact: a power of two
    place.m = static_cast<int>(f);
    place.phase = place.m & (kPhases - 1); // e, and so m, is positive
    place.i0 = place.m >> 4;               // trunc(e), since 16 e is exact
    place.i1 = static_cast<int>(e + 0.0625);
    place.fraction = f - place.m;
    place.twoSums = place.i1 != (place.phase == kPhases - 1 ? place.i0 + 1 : place.i0);
    return place;
}

// Place for four frames at a time, in the same double arithmetic (two lanes wide, so that no step fuses a multiply
// and an add); the fraction is kept as the float blend.
bool OutputResampler::PlaceFrames(double first, double step, int count, FramePlaces& places)
{
    const __m128d firstVector = _mm_set1_pd(first), stepVector = _mm_set1_pd(step);
    const __m128d phases = _mm_set1_pd(kPhases), sixteenth = _mm_set1_pd(0.0625);
    const __m128i lastPhase = _mm_set1_epi32(kPhases - 1);
    __m128i anyTwoSums = _mm_setzero_si128();
    for(int k = 0; k < count; k += 4)
    {
        const __m128d e01 = _mm_add_pd(firstVector, _mm_mul_pd(_mm_setr_pd(k, k + 1), stepVector));
        const __m128d e23 = _mm_add_pd(firstVector, _mm_mul_pd(_mm_setr_pd(k + 2, k + 3), stepVector));
        const __m128d f01 = _mm_mul_pd(e01, phases), f23 = _mm_mul_pd(e23, phases);
        const __m128i m01 = _mm_cvttpd_epi32(f01), m23 = _mm_cvttpd_epi32(f23);
        const __m128i m = _mm_unpacklo_epi64(m01, m23);
        const __m128i i1 = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_add_pd(e01, sixteenth)),
                                              _mm_cvttpd_epi32(_mm_add_pd(e23, sixteenth)));
        const __m128 blend = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(f01, _mm_cvtepi32_pd(m01))),
                                           _mm_cvtpd_ps(_mm_sub_pd(f23, _mm_cvtepi32_pd(m23))));
        const __m128i phase = _mm_and_si128(m, lastPhase);
        const __m128i i0 = _mm_srai_epi32(m, 4);
        // i1 is expected at i0, or at i0 + 1 after the last phase (the comparison's all ones is -1).
        const __m128i expected = _mm_sub_epi32(i0, _mm_cmpeq_epi32(phase, lastPhase));
        const __m128i twoSums = _mm_andnot_si128(_mm_cmpeq_epi32(i1, expected), _mm_set1_epi32(-1));
        _mm_store_si128(reinterpret_cast<__m128i*>(places.i0 + k), i0);
        _mm_store_si128(reinterpret_cast<__m128i*>(places.phase + k), phase);
        _mm_store_ps(places.blend + k, blend);
        _mm_store_si128(reinterpret_cast<__m128i*>(places.twoSums + k), twoSums);
        // Frames past count are placed too (the arrays have room) but do not count.
        const int valid = count - k < 4 ? count - k : 4;
        const __m128i validLanes = _mm_cmpgt_epi32(_mm_set1_epi32(valid), _mm_setr_epi32(0, 1, 2, 3));
        anyTwoSums = _mm_or_si128(anyTwoSums, _mm_and_si128(twoSums, validLanes));
    }
    return !_mm_testz_si128(anyTwoSums, anyTwoSums);
}

// The frame at `place`, left as four partial sums per channel, whose sum, (s0 + s1) + (s2 + s3), is the frame.
[[gnu::always_inline]] inline void OutputResampler::FilterFrame(int i0, int phase, float fraction, __m128& left,
                                                                __m128& right) const
{
    const __m128 blend = _mm_set1_ps(fraction);
    const float* start = kernelStart[phase];
    const float* slope = kernelSlope[phase];
    const float* historyLeft = History(0) + i0 - kKernelFirst;
    const float* historyRight = History(1) + i0 - kKernelFirst;
    // Two sums per channel, so that the additions of one frame do not all wait on each other.
    __m128 left0 = _mm_setzero_ps(), left1 = _mm_setzero_ps(), right0 = _mm_setzero_ps(), right1 = _mm_setzero_ps();
    auto accumulate = [&](int k, __m128& left, __m128& right)
    {
        const __m128 weights = _mm_add_ps(_mm_load_ps(start + k), _mm_mul_ps(_mm_load_ps(slope + k), blend));
        left = _mm_add_ps(left, _mm_mul_ps(_mm_loadu_ps(historyLeft + k), weights));
        right = _mm_add_ps(right, _mm_mul_ps(_mm_loadu_ps(historyRight + k), weights));
    };
#pragma GCC unroll 8
    for(int k = 0; k < kKernelLength - 4; k += 8)
    {
        accumulate(k, left0, right0);
        accumulate(k + 4, left1, right1);
    }
    accumulate(kKernelLength - 4, left0, right0);
    left = _mm_add_ps(left0, left1);
    right = _mm_add_ps(right0, right1);
}

// Adds up the partial sums of four frames, (s0 + s1) + (s2 + s3) each, into one vector of the four frames.
inline __m128 SumFrames(__m128 frame0, __m128 frame1, __m128 frame2, __m128 frame3)
{
    _MM_TRANSPOSE4_PS(frame0, frame1, frame2, frame3);
    return _mm_add_ps(_mm_add_ps(frame0, frame1), _mm_add_ps(frame2, frame3));
}

// The two filter sums of a frame as they stand: a from i0 with the phase, b from i1 with the next phase.
void OutputResampler::FilterFrameWithTwoSums(int i0, int i1, int m, double fraction, float& left, float& right) const
{
    const int phase = m % kPhases, next = (m + 1) % kPhases;
    for(int channel = 0; channel < 2; ++channel)
    {
        const float* history = History(channel);
        float a = 0.0f, b = 0.0f;
        for(int tap = 0; tap < kTaps; ++tap)
        {
            a += history[i0 - tap] * coefficients[kPhases * tap + phase];
            b += history[i1 - tap] * coefficients[kPhases * tap + next];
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

    if(historyStart + writePosition + kSubBlockFrames > kHistoryStorage)
    {
        for(int channel = 0; channel < 2; ++channel)
            std::memmove(historyStore[channel], History(channel), writePosition * sizeof(float));
        historyStart = 0;
    }
    std::memcpy(History(0) + writePosition, left, kSubBlockFrames * sizeof(float));
    std::memcpy(History(1) + writePosition, right, kSubBlockFrames * sizeof(float));
    const int previousWrite = writePosition;
    writePosition += kSubBlockFrames;
    // The kernel loads a few frames past the newest with weight zero: they hold zeros, never a frame left there
    // from earlier in the store.
    std::memset(History(0) + writePosition, 0, kLoadsPastFrame * sizeof(float));
    std::memset(History(1) + writePosition, 0, kLoadsPastFrame * sizeof(float));

    const int available = previousWrite - static_cast<int>(readPosition) - kLookBehind;
    if(available <= 0)
        return 0;
    int count = static_cast<int>(static_cast<float>(available) * ratio);
    // Near the top rate a sub-block may ask for a few more frames than the staging holds; producing fewer only
    // delays them, since each frame consumes at least a quarter input frame.
    if(count > kMaxFramesPerSubBlock)
        count = kMaxFramesPerSubBlock;

    // A frame weighs the input up to frame trunc(E + 1/16), the start of the next phase's sum. The last frames of
    // a sub-block may reach the first frame of the next one: they wait for it and are made from the next sub-block.
    const double first = readPosition + kFirstRead;
    while(count > 0 && static_cast<int>(first + (count - 1) * step + 0.0625) >= writePosition)
        --count;
    if(count == 0)
        return 0;

    // Where every frame reads first, so that the sums depend on nothing but loads and the processor can work on
    // several frames at once.
    FramePlaces places;
    const bool anyTwoSums = PlaceFrames(first, step, count, places);
    if(avx2)
        FilterFramesAvx2(places, count);
    else
        FilterFrames(places, count);
    // The rare frames whose blend of weights would not be the two sums' blend are worked out again.
    for(int k = 0; anyTwoSums && k < count; ++k)
        if(places.twoSums[k] != 0)
        {
            const FramePlace place = Place(first + k * step);
            FilterFrameWithTwoSums(place.i0, place.i1, place.m, place.fraction, stagedLeft[k], stagedRight[k]);
        }

    // The frames before the new read position are no longer needed: the history starts there from now on.
    readPosition += count * step;
    const int shift = static_cast<int>(readPosition);
    historyStart += shift;
    writePosition -= shift;
    readPosition -= shift;
    return count;
}

// Four frames at a time, so that their sums are finished together. The staging has room for whole groups of four.
void OutputResampler::FilterFrames(const FramePlaces& places, int count)
{
    int k = 0;
    for(; k + 4 <= count; k += 4)
    {
        __m128 left0, left1, left2, left3, right0, right1, right2, right3;
        FilterFrame(places.i0[k], places.phase[k], places.blend[k], left0, right0);
        FilterFrame(places.i0[k + 1], places.phase[k + 1], places.blend[k + 1], left1, right1);
        FilterFrame(places.i0[k + 2], places.phase[k + 2], places.blend[k + 2], left2, right2);
        FilterFrame(places.i0[k + 3], places.phase[k + 3], places.blend[k + 3], left3, right3);
        _mm_store_ps(stagedLeft + k, SumFrames(left0, left1, left2, left3));
        _mm_store_ps(stagedRight + k, SumFrames(right0, right1, right2, right3));
    }
    if(k < count)
    {
        __m128 left[4] = {}, right[4] = {};
        for(int j = 0; k + j < count; ++j)
            FilterFrame(places.i0[k + j], places.phase[k + j], places.blend[k + j], left[j], right[j]);
        _mm_store_ps(stagedLeft + k, SumFrames(left[0], left[1], left[2], left[3]));
        _mm_store_ps(stagedRight + k, SumFrames(right[0], right[1], right[2], right[3]));
    }
}

// The frame at `place` as FilterFrame gives it, eight weights at a time with fused multiply-adds: the blended
// kernel is 56 weights long here, its last four zero.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void
OutputResampler::FilterFrameAvx2(int i0, int phase, float fraction, __m128& left, __m128& right) const
{
    const __m256 blend = _mm256_set1_ps(fraction);
    const float* start = kernelStart[phase];
    const float* slope = kernelSlope[phase];
    const float* historyLeft = History(0) + i0 - kKernelFirst;
    const float* historyRight = History(1) + i0 - kKernelFirst;
    __m256 left0 = _mm256_setzero_ps(), left1 = _mm256_setzero_ps();
    __m256 right0 = _mm256_setzero_ps(), right1 = _mm256_setzero_ps();
#pragma GCC unroll 4
    for(int k = 0; k < kKernelStorage - 8; k += 16)
    {
        const __m256 weights0 = _mm256_fmadd_ps(_mm256_load_ps(slope + k), blend, _mm256_load_ps(start + k));
        left0 = _mm256_fmadd_ps(_mm256_loadu_ps(historyLeft + k), weights0, left0);
        right0 = _mm256_fmadd_ps(_mm256_loadu_ps(historyRight + k), weights0, right0);
        const __m256 weights1 = _mm256_fmadd_ps(_mm256_load_ps(slope + k + 8), blend, _mm256_load_ps(start + k + 8));
        left1 = _mm256_fmadd_ps(_mm256_loadu_ps(historyLeft + k + 8), weights1, left1);
        right1 = _mm256_fmadd_ps(_mm256_loadu_ps(historyRight + k + 8), weights1, right1);
    }
    constexpr int kLast = kKernelStorage - 8;
    const __m256 weights = _mm256_fmadd_ps(_mm256_load_ps(slope + kLast), blend, _mm256_load_ps(start + kLast));
    left0 = _mm256_fmadd_ps(_mm256_loadu_ps(historyLeft + kLast), weights, left0);
    right0 = _mm256_fmadd_ps(_mm256_loadu_ps(historyRight + kLast), weights, right0);
    const __m256 sumLeft = _mm256_add_ps(left0, left1), sumRight = _mm256_add_ps(right0, right1);
    left = _mm_add_ps(_mm256_castps256_ps128(sumLeft), _mm256_extractf128_ps(sumLeft, 1));
    right = _mm_add_ps(_mm256_castps256_ps128(sumRight), _mm256_extractf128_ps(sumRight, 1));
}

[[gnu::target("avx2,fma")]] void OutputResampler::FilterFramesAvx2(const FramePlaces& places, int count)
{
    int k = 0;
    for(; k + 4 <= count; k += 4)
    {
        __m128 left0, left1, left2, left3, right0, right1, right2, right3;
        FilterFrameAvx2(places.i0[k], places.phase[k], places.blend[k], left0, right0);
        FilterFrameAvx2(places.i0[k + 1], places.phase[k + 1], places.blend[k + 1], left1, right1);
        FilterFrameAvx2(places.i0[k + 2], places.phase[k + 2], places.blend[k + 2], left2, right2);
        FilterFrameAvx2(places.i0[k + 3], places.phase[k + 3], places.blend[k + 3], left3, right3);
        _mm_store_ps(stagedLeft + k, SumFrames(left0, left1, left2, left3));
        _mm_store_ps(stagedRight + k, SumFrames(right0, right1, right2, right3));
    }
    if(k < count)
    {
        __m128 left[4] = {}, right[4] = {};
        for(int j = 0; k + j < count; ++j)
            FilterFrameAvx2(places.i0[k + j], places.phase[k + j], places.blend[k + j], left[j], right[j]);
        _mm_store_ps(stagedLeft + k, SumFrames(left[0], left[1], left[2], left[3]));
        _mm_store_ps(stagedRight + k, SumFrames(right[0], right[1], right[2], right[3]));
    }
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
    // Both channels side by side in one vector: p = max(p x 0.999, |x|) lane by lane.
    const float* leftChannel = channels[0];
    const float* rightChannel = channels[numChannels == 2 ? 1 : 0];
    const __m128 decay = _mm_set1_ps(0.999f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 peaks = _mm_setr_ps(leftPeak, rightPeak, 0.0f, 0.0f);
    for(int frame = 0; frame < numFrames; ++frame)
    {
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(leftChannel + frame), _mm_load_ss(rightChannel + frame));
        peaks = _mm_max_ps(_mm_and_ps(x, magnitude), _mm_mul_ps(peaks, decay)); // |x| > p ? |x| : p
    }
    const float left = _mm_cvtss_f32(peaks);
    const float right = _mm_cvtss_f32(_mm_shuffle_ps(peaks, peaks, _MM_SHUFFLE(1, 1, 1, 1)));
    leftPeak = left;
    rightPeak = right;
}

} // namespace Orvane
