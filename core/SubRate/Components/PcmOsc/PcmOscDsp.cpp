#include "SubRate/Components/PcmOsc/PcmOscDsp.h"
#include "SubRate/Components/PcmOsc/RW17Interpolator.h"
#include "SubRate/Streaming/StreamingBuffer.h"
#include "Util/CpuFeatures.h"
#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

namespace Orvane
{
namespace
{
constexpr int kRingBytes = StreamingBuffer::kRingBytes;
constexpr uint32_t kFractionMask = (1u << 26) - 1;
alignas(16) const uint8_t kSilence[64] = {};

// trunc(float(increment) x factor), limited to 0 .. kMaxIncrement (a NaN factor gives 0).
int32_t EffectiveIncrement(int32_t increment, float factor)
{
    const float scaled = static_cast<float>(increment) * factor;
    if(!(scaled > 0.0f))
        return 0;
    if(scaled >= static_cast<float>(PcmOscDsp::kMaxIncrement))
        return PcmOscDsp::kMaxIncrement;
    return static_cast<int32_t>(scaled);
}

int32_t LimitIncrement(int64_t increment)
{
    return static_cast<int32_t>(
        increment < 0 ? 0 : (increment > PcmOscDsp::kMaxIncrement ? PcmOscDsp::kMaxIncrement : increment));
}

int32_t ClampToInt32(int64_t value)
{
    return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : (value > INT32_MAX ? INT32_MAX : value));
}

// The layouts of the frames a lane reads, as template arguments.
enum FrameLayout
{
    kMono,      // one word per frame
    kBothWords, // two words per frame, the first played first (stereo, or the first channel selected)
    kSecondWord // two words per frame, the second played
};

// Silence to read from, as long as a lane's source (both channels).
alignas(16) const float kZeros[PcmOscDsp::kSourceFloats] = {};

inline int Word(const uint8_t* source, int index)
{
    int16_t value;
    std::memcpy(&value, source + 2 * index, sizeof value);
    return value;
}

// `count` stored frames from `source` as floats: the played channel (the only word, the first or the second) into
// `left`, and for kBothWords the second word into `right`.
template <int kLayout>
void ConvertFrames(const uint8_t* source, int count, float* left, float* right)
{
    int frame = 0;
    if constexpr(kLayout == kMono)
    {
        for(; frame + 8 <= count; frame += 8)
        {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * frame));
            _mm_storeu_ps(left + frame, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(words)));
            _mm_storeu_ps(left + frame + 4, _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(words, 8))));
        }
        for(; frame < count; ++frame)
            left[frame] = static_cast<float>(Word(source, frame));
    }
    else
    {
        for(; frame + 4 <= count; frame += 4)
        {
            const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * frame));
            const __m128 second = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
            if constexpr(kLayout == kSecondWord)
                _mm_storeu_ps(left + frame, second);
            else
            {
                _mm_storeu_ps(left + frame, _mm_cvtepi32_ps(_mm_madd_epi16(pairs, _mm_set1_epi32(1)))); // low x 1
                _mm_storeu_ps(right + frame, second);
            }
        }
        for(; frame < count; ++frame)
        {
            if constexpr(kLayout == kSecondWord)
                left[frame] = static_cast<float>(Word(source, 2 * frame + 1));
            else
            {
                left[frame] = static_cast<float>(Word(source, 2 * frame));
                right[frame] = static_cast<float>(Word(source, 2 * frame + 1));
            }
        }
    }
}

void ConvertFrames(int layout, const uint8_t* source, int count, float* left, float* right)
{
    switch(layout)
    {
    case kMono:
        return ConvertFrames<kMono>(source, count, left, right);
    case kBothWords:
        return ConvertFrames<kBothWords>(source, count, left, right);
    default:
        return ConvertFrames<kSecondWord>(source, count, left, right);
    }
}

template <int kLane>
inline __m128 Broadcast(__m128 x)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), _MM_SHUFFLE(kLane, kLane, kLane, kLane)));
}

// How a lane's taps are stored for the table interpolation: as floats (left taps, and the right ones kSpanFrames
// floats later), or straight as the stored (or decoded) 16-bit words, which are read as value x 65536 (the word in
// the high half of an integer), so that their gains take a further 1 / 65536.
enum TapFormat
{
    kFloatTaps,
    kMonoWords,   // one word per frame
    kFirstWords,  // two words per frame, the first on the left and the second on the right
    kSecondWords, // two words per frame, the second on the left
    kMixedTaps,   // as a template argument: each lane's format is read from its entry
};

// One lane's eight taps times their weights, four partial sums (taps t and t + 4) per channel. The weights are the
// lane's row blended toward the next one: weights + blend x toNext. kFormat is the lane's tap format, or kMixedTaps.
template <int kLane, bool kRight, int kFormat>
inline void LaneProducts(const char* rows, const int32_t* rowBytes, __m128 blends, const uint8_t* const* sources,
                         const int* formats, const int32_t* sourceBytes, __m128& productsLeft, __m128& productsRight)
{
    const float* row = reinterpret_cast<const float*>(rows + rowBytes[kLane]);
    const __m128 blend = Broadcast<kLane>(blends);
    const __m128 low = _mm_add_ps(_mm_load_ps(row), _mm_mul_ps(_mm_load_ps(row + 8), blend));
    const __m128 high = _mm_add_ps(_mm_load_ps(row + 4), _mm_mul_ps(_mm_load_ps(row + 12), blend));
    const uint8_t* taps = sources[kLane] + sourceBytes[kLane];
    const __m128i highWords = _mm_set1_epi32(static_cast<int32_t>(0xffff0000u));
    __m128 left0, left1, right0 = _mm_setzero_ps(), right1 = _mm_setzero_ps();
    const int format = kFormat == kMixedTaps ? formats[kLane] : kFormat; // the same for the whole block
    switch(format)
    {
    case kFloatTaps:
    {
        const float* x = reinterpret_cast<const float*>(taps);
        left0 = _mm_loadu_ps(x);
        left1 = _mm_loadu_ps(x + 4);
        if constexpr(kRight)
        {
            right0 = _mm_loadu_ps(x + PcmOscDsp::kSpanFrames);
            right1 = _mm_loadu_ps(x + PcmOscDsp::kSpanFrames + 4);
        }
        break;
    }
    case kMonoWords:
    {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps));
        left0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_setzero_si128(), words));
        left1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(_mm_setzero_si128(), words));
        break;
    }
    default:
    {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + 16));
        const __m128 high0 = _mm_cvtepi32_ps(_mm_and_si128(first, highWords));
        const __m128 high1 = _mm_cvtepi32_ps(_mm_and_si128(second, highWords));
        if(format == kSecondWords)
        {
            left0 = high0;
            left1 = high1;
            break;
        }
        const __m128i lowToHigh = _mm_setr_epi8(-1, -1, 0, 1, -1, -1, 4, 5, -1, -1, 8, 9, -1, -1, 12, 13);
        left0 = _mm_cvtepi32_ps(_mm_shuffle_epi8(first, lowToHigh));
        left1 = _mm_cvtepi32_ps(_mm_shuffle_epi8(second, lowToHigh));
        right0 = high0;
        right1 = high1;
        break;
    }
    }
    productsLeft = _mm_add_ps(_mm_mul_ps(left0, low), _mm_mul_ps(left1, high));
    if constexpr(kRight)
        productsRight = _mm_add_ps(_mm_mul_ps(right0, low), _mm_mul_ps(right1, high));
}

// The four lanes' partial sums turned so that each lane's sum lands in its own vector lane, then added.
inline __m128 SumPerLane(__m128 lane0, __m128 lane1, __m128 lane2, __m128 lane3)
{
    _MM_TRANSPOSE4_PS(lane0, lane1, lane2, lane3);
    return _mm_add_ps(_mm_add_ps(lane0, lane1), _mm_add_ps(lane2, lane3));
}

// The same for both channels at once: each lane's left and right partial sums are added pairwise side by side, so
// that fewer shuffles are needed than for two separate turns.
inline void SumPerLane(__m128 left0, __m128 left1, __m128 left2, __m128 left3, __m128 right0, __m128 right1,
                       __m128 right2, __m128 right3, __m128& left, __m128& right)
{
    // Per lane: left 0 + 2, right 0 + 2, left 1 + 3, right 1 + 3.
    const __m128 pairs0 = _mm_add_ps(_mm_unpacklo_ps(left0, right0), _mm_unpackhi_ps(left0, right0));
    const __m128 pairs1 = _mm_add_ps(_mm_unpacklo_ps(left1, right1), _mm_unpackhi_ps(left1, right1));
    const __m128 pairs2 = _mm_add_ps(_mm_unpacklo_ps(left2, right2), _mm_unpackhi_ps(left2, right2));
    const __m128 pairs3 = _mm_add_ps(_mm_unpacklo_ps(left3, right3), _mm_unpackhi_ps(left3, right3));
    // Lanes 0 and 1 (2 and 3): left, right, left, right.
    const __m128 sums01 = _mm_add_ps(_mm_movelh_ps(pairs0, pairs1), _mm_movehl_ps(pairs1, pairs0));
    const __m128 sums23 = _mm_add_ps(_mm_movelh_ps(pairs2, pairs3), _mm_movehl_ps(pairs3, pairs2));
    left = _mm_shuffle_ps(sums01, sums23, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm_shuffle_ps(sums01, sums23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Where each lane's taps start in its source for block frame `frame`, in bytes: in a stretch of floats or of 16-bit
// frames at the whole frames advanced since the block start, in windows at the frame's own window (see
// PcmOscDsp::PrepareSource).
struct SourceOffsets
{
    const int32_t (*advanced)[4];
    __m128i fourByteLanes; // all ones where the lane reads a stretch of four-byte frames (floats or two words)
    __m128i twoByteLanes;  // all ones where it reads a stretch of one word per frame
    __m128i windowLanes;   // all ones where it reads a window of floats per frame

    void At(int frame, int32_t* bytes) const
    {
        const __m128i whole = _mm_load_si128(reinterpret_cast<const __m128i*>(advanced[frame]));
        const __m128i fourBytes = _mm_slli_epi32(_mm_and_si128(whole, fourByteLanes), 2);
        const __m128i twoBytes = _mm_slli_epi32(_mm_and_si128(whole, twoByteLanes), 1);
        const __m128i window = _mm_and_si128(_mm_set1_epi32(PcmOscDsp::kMaxTaps * 4 * frame), windowLanes);
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_add_epi32(_mm_or_si128(fourBytes, twoBytes), window));
    }
};

// The table interpolation of a block for the four lanes; the result has one vector lane per voice. Lane l reads its
// taps in format formats[l] from sources[l] at its source offset; its row is its set's first row (`setRows`) +
// fraction >> 24. `gainLeft` and `gainRight` include 0.25, the 1 / 32768 of the samples (and the 1 / 65536 of
// words read straight) and the lane masks. Without kRight the right output is 0. kFormat is the tap format of all
// four lanes, or kMixedTaps.
// The rows, blends and tap offsets of all frames of a block, worked out first, so that the frames' sums depend on
// nothing but loads and the processor can work on several frames at once.
struct TableSteps
{
    alignas(16) int32_t rowBytes[PcmOscDsp::kBlockFrames][4];
    alignas(16) int32_t sourceBytes[PcmOscDsp::kBlockFrames][4];
    alignas(16) float blends[PcmOscDsp::kBlockFrames][4];

    [[gnu::always_inline]] inline void Fill(const int32_t (*fractions)[4], const SourceOffsets& offsets,
                                            __m128i setRows)
    {
        const __m128i blendMask = _mm_set1_epi32(0xffffff);
        const __m128 blendScale = _mm_set1_ps(1.0f / 16777216.0f);
        for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame)
        {
            const __m128i fraction = _mm_load_si128(reinterpret_cast<const __m128i*>(fractions[frame]));
            _mm_store_si128(reinterpret_cast<__m128i*>(rowBytes[frame]),
                            _mm_slli_epi32(_mm_add_epi32(setRows, _mm_srli_epi32(fraction, 24)), 6));
            _mm_store_ps(blends[frame], _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(fraction, blendMask)), blendScale));
            offsets.At(frame, sourceBytes[frame]);
        }
    }
};

// The table interpolation of a block for the four lanes; the result has one vector lane per voice. Lane l reads its
// taps in format formats[l] from sources[l] at its source offset; its row is its set's first row (`setRows`) +
// fraction >> 24. `gainLeft` and `gainRight` include 0.25, the 1 / 32768 of the samples (and the 1 / 65536 of
// words read straight) and the lane masks. Without kRight the right output is 0. kFormat is the tap format of all
// four lanes, or kMixedTaps.
template <bool kRight, int kFormat>
void InterpolateTable(PcmOscDsp::OutputSignal::Frame* output, const int32_t (*fractions)[4],
                      const SourceOffsets& offsets, const uint8_t* const* sources, const int* formats, __m128i setRows,
                      __m128 gainLeft, __m128 gainRight)
{
    constexpr int kFrames = PcmOscDsp::kBlockFrames;
    TableSteps steps;
    steps.Fill(fractions, offsets, setRows);

    const char* rows = reinterpret_cast<const char*>(&RW17::BlendRows[0][0]);
    for(int frame = 0; frame < kFrames; ++frame)
    {
        const int32_t* rowBytes = steps.rowBytes[frame];
        const int32_t* sourceBytes = steps.sourceBytes[frame];
        const __m128 blends = _mm_load_ps(steps.blends[frame]);
        __m128 left0, left1, left2, left3, right0, right1, right2, right3;
        LaneProducts<0, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left0, right0);
        LaneProducts<1, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left1, right1);
        LaneProducts<2, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left2, right2);
        LaneProducts<3, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left3, right3);
        if constexpr(kRight)
        {
            __m128 sumLeft, sumRight;
            SumPerLane(left0, left1, left2, left3, right0, right1, right2, right3, sumLeft, sumRight);
            output[frame].left = FloatVectorBase(_mm_mul_ps(sumLeft, gainLeft));
            output[frame].right = FloatVectorBase(_mm_mul_ps(sumRight, gainRight));
        }
        else
        {
            output[frame].left = FloatVectorBase(_mm_mul_ps(SumPerLane(left0, left1, left2, left3), gainLeft));
            output[frame].right = FloatVectorBase();
        }
    }
}

// One lane's eight taps times their weights as LaneProducts gives them, eight at a time: one product per tap and
// channel.
template <int kLane, bool kRight, int kFormat>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void
LaneProductsAvx2(const char* rows, const int32_t* rowBytes, const float* blends, const uint8_t* const* sources,
                 const int* formats, const int32_t* sourceBytes, __m256& productsLeft, __m256& productsRight)
{
    const float* row = reinterpret_cast<const float*>(rows + rowBytes[kLane]);
    const __m256 weights = _mm256_fmadd_ps(_mm256_load_ps(row + 8), _mm256_set1_ps(blends[kLane]), _mm256_load_ps(row));
    const uint8_t* taps = sources[kLane] + sourceBytes[kLane];
    __m256 left, right = _mm256_setzero_ps();
    const int format = kFormat == kMixedTaps ? formats[kLane] : kFormat;
    switch(format)
    {
    case kFloatTaps:
    {
        const float* x = reinterpret_cast<const float*>(taps);
        left = _mm256_loadu_ps(x);
        if constexpr(kRight)
            right = _mm256_loadu_ps(x + PcmOscDsp::kSpanFrames);
        break;
    }
    case kMonoWords:
    {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps));
        left = _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_cvtepi16_epi32(words), 16));
        break;
    }
    default:
    {
        // Eight frames of two words: the second word is the high half of each integer, the first moves there.
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps));
        const __m256 high =
            _mm256_cvtepi32_ps(_mm256_and_si256(pairs, _mm256_set1_epi32(static_cast<int32_t>(0xffff0000u))));
        if(format == kSecondWords)
        {
            left = high;
            break;
        }
        left = _mm256_cvtepi32_ps(_mm256_slli_epi32(pairs, 16));
        right = high;
        break;
    }
    }
    productsLeft = _mm256_mul_ps(left, weights);
    if constexpr(kRight)
        productsRight = _mm256_mul_ps(right, weights);
}

// InterpolateTable eight floats wide, for processors with AVX2 and FMA. A frame's output, its four left sums and
// then its four right sums, fills one 256-bit vector.
template <bool kRight, int kFormat>
[[gnu::target("avx2,fma")]] void InterpolateTableAvx2(PcmOscDsp::OutputSignal::Frame* output,
                                                      const int32_t (*fractions)[4], const SourceOffsets& offsets,
                                                      const uint8_t* const* sources, const int* formats,
                                                      __m128i setRows, __m128 gainLeft, __m128 gainRight)
{
    static_assert(sizeof(PcmOscDsp::OutputSignal::Frame) == 8 * sizeof(float));
    constexpr int kFrames = PcmOscDsp::kBlockFrames;
    TableSteps steps;
    steps.Fill(fractions, offsets, setRows);

    const __m256 gains = _mm256_set_m128(gainRight, gainLeft);
    const char* rows = reinterpret_cast<const char*>(&RW17::BlendRows[0][0]);
    for(int frame = 0; frame < kFrames; ++frame)
    {
        const int32_t* rowBytes = steps.rowBytes[frame];
        const int32_t* sourceBytes = steps.sourceBytes[frame];
        const float* blends = steps.blends[frame];
        __m256 left0, left1, left2, left3, right0, right1, right2, right3;
        LaneProductsAvx2<0, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left0, right0);
        LaneProductsAvx2<1, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left1, right1);
        LaneProductsAvx2<2, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left2, right2);
        LaneProductsAvx2<3, kRight, kFormat>(rows, rowBytes, blends, sources, formats, sourceBytes, left3, right3);
        // Per 128-bit half: the sums of taps 0-3 (low half) and 4-7 (high half) of lanes 0, 1, 2 and 3.
        const __m256 lefts = _mm256_hadd_ps(_mm256_hadd_ps(left0, left1), _mm256_hadd_ps(left2, left3));
        __m256 rights = _mm256_setzero_ps();
        if constexpr(kRight)
            rights = _mm256_hadd_ps(_mm256_hadd_ps(right0, right1), _mm256_hadd_ps(right2, right3));
        const __m256 sums =
            _mm256_add_ps(_mm256_permute2f128_ps(lefts, rights, 0x20), _mm256_permute2f128_ps(lefts, rights, 0x31));
        _mm256_storeu_ps(reinterpret_cast<float*>(&output[frame]), _mm256_mul_ps(sums, gains));
    }
}

// The linear interpolation of a block for the four lanes, one vector lane per voice: x0 / 32768 + (x1 - x0) / 32768
// x fraction x 2^-26 of the current and the next frame, in the scalar order of operations (the samples are whole
// numbers, so their float difference is exact).
template <bool kRight>
void InterpolateLinear(PcmOscDsp::OutputSignal::Frame* output, const int32_t (*fractions)[4],
                       const SourceOffsets& offsets, const uint8_t* const* sources, __m128 gainLeft, __m128 gainRight)
{
    const __m128 sampleScale = _mm_set1_ps(1.0f / 32768.0f);
    const __m128 fractionScale = _mm_set1_ps(1.0f / 67108864.0f);
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame)
    {
        alignas(16) int32_t sourceBytes[4];
        offsets.At(frame, sourceBytes);
        const float* x[4];
        for(int lane = 0; lane < 4; ++lane)
            x[lane] = reinterpret_cast<const float*>(sources[lane] + sourceBytes[lane]);
        const __m128 fraction = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(fractions[frame])));
        auto interpolate = [&](int channel)
        {
            const __m128 x0 = _mm_setr_ps(x[0][channel], x[1][channel], x[2][channel], x[3][channel]);
            const __m128 x1 = _mm_setr_ps(x[0][channel + 1], x[1][channel + 1], x[2][channel + 1], x[3][channel + 1]);
            const __m128 difference = _mm_mul_ps(_mm_sub_ps(x1, x0), sampleScale);
            return _mm_add_ps(_mm_mul_ps(x0, sampleScale), _mm_mul_ps(_mm_mul_ps(difference, fraction), fractionScale));
        };
        output[frame].left = FloatVectorBase(_mm_mul_ps(interpolate(0), gainLeft));
        if constexpr(kRight)
            output[frame].right = FloatVectorBase(_mm_mul_ps(interpolate(PcmOscDsp::kSpanFrames), gainRight));
        else
            output[frame].right = FloatVectorBase();
    }
}

} // namespace

PcmOscDsp::PcmOscDsp() : avx2(CpuHasAvx2()) {}

bool PcmOscDsp::UseAvx2(bool on)
{
    avx2 = on && CpuHasAvx2();
    return avx2;
}

IntVectorBase PcmOscDsp::GetIncrement() const
{
    return IntVectorBase(lanes[0].increment, lanes[1].increment, lanes[2].increment, lanes[3].increment);
}

IntVectorBase PcmOscDsp::GetIncrementSlope() const
{
    return IntVectorBase(lanes[0].incrementSlope, lanes[1].incrementSlope, lanes[2].incrementSlope,
                         lanes[3].incrementSlope);
}

void PcmOscDsp::SetIncrementSlope(IntVectorBase slope)
{
    for(int lane = 0; lane < kNumLanes; ++lane)
        lanes[lane].incrementSlope = slope[lane];
}

bool PcmOscDsp::CheckLane(const PcmOscAudioRateParams& params, int lane, int taps)
{
    const bool compressed = params.compressed[lane] != 0;
    if(params.bytesPerSample[lane] != (compressed ? 1 : 2))
        return false;
    const int32_t channelSelect = params.channelSelect[lane];
    if(channelSelect < 0 || channelSelect > 2 || (params.stereo[lane] != 0 && channelSelect != 0))
        return false;

    const int32_t endFrame = params.endFrame[lane];
    if(endFrame < taps - 1) // shorter than the interpolator's reach
        return false;
    if(params.streamingBuffer[lane] != nullptr ? params.framesAvailable[lane] < 0
                                               : endFrame >= params.framesAvailable[lane])
        return false;

    const bool loops = params.oneShot[lane] == 0 && params.loopLengthFrames[lane] != 0;
    if(loops)
    {
        const int32_t loopStart = params.loopStartFrame[lane];
        if(loopStart < 0 || loopStart > endFrame ||
           static_cast<int64_t>(params.loopLengthFrames[lane]) != static_cast<int64_t>(endFrame) - loopStart + 1)
            return false;
    }
    return true;
}

void PcmOscDsp::Initialize(const PcmOscAudioRateParams& params, int interpolationType, BoolVectorBase laneMask)
{
    for(int lane = 0; lane < kNumLanes; ++lane)
    {
        if(laneMask[lane] && params.sampleData[lane] != nullptr)
            InitializeLane(params, lane, interpolationType);
    }
}

void PcmOscDsp::InitializeLane(const PcmOscAudioRateParams& params, int index, int interpolationType)
{
    LaneState& lane = lanes[index];
    const bool table = interpolationType == kInterpolationRW17;
    lane.interpolationType = table ? kInterpolationRW17 : kInterpolationLinear;
    lane.taps = table ? RW17Interpolator::kTaps : PcmOscLinearInterpolator::kTaps;
    lane.readFrames = table ? RW17Interpolator::kTaps : 2;

    lane.position = -lane.taps;
    lane.fraction = 0;
    lane.framesPlayed = 0;
    lane.incrementSlope = 0;
    lane.increment = LimitIncrement(params.initialIncrement[index]);

    lane.playing = CheckLane(params, index, lane.taps);
    if(!lane.playing)
        return;

    const bool stereoSource = params.stereo[index] != 0 || params.channelSelect[index] != 0;
    lane.layout = params.stereo[index] != 0          ? Layout::Stereo
                  : params.channelSelect[index] == 1 ? Layout::SelectFirst
                  : params.channelSelect[index] == 2 ? Layout::SelectSecond
                                                     : Layout::Mono;
    lane.compressed = params.compressed[index] != 0;
    lane.rawStride = params.bytesPerSample[index] * (stereoSource ? 2 : 1);
    lane.decodedStride = 2 * (stereoSource ? 2 : 1);
    lane.data = static_cast<const uint8_t*>(params.sampleData[index]);
    lane.ring = params.streamingBuffer[index] != nullptr ? params.streamingBuffer[index]->GetData() : nullptr;
    lane.endFrame = params.endFrame[index];
    lane.loopStart = params.loopStartFrame[index];
    lane.loopLength = params.loopLengthFrames[index];
    lane.oneShot = params.oneShot[index] != 0;
    lane.loops = !lane.oneShot && lane.loopLength != 0;
    lane.wraps = lane.loops && lane.ring == nullptr;
    lane.directFrames = lane.ring == nullptr ? static_cast<int64_t>(lane.endFrame) - lane.taps + 1
                                             : static_cast<int64_t>(params.framesAvailable[index]);

    if(lane.compressed)
    {
        const PcmOscAudioRateParams::MuLawLaneParams& muLaw = params.muLawParams[index];
        decoders[index].Reset(muLaw.y1, muLaw.y2);
        if(lane.loops)
            decoders[index].SetLoop(lane.loopStart, lane.loopStart + lane.loopLength, lane.loopLength);
        return;
    }

    const int stride = lane.rawStride;
    std::memset(lane.preRoll, 0, sizeof lane.preRoll);
    std::memset(lane.tail, 0, sizeof lane.tail);
    for(int frame = 0; frame < lane.taps; ++frame)
        std::memcpy(lane.preRoll + (lane.taps + frame) * stride, FrameAddress(lane, frame), stride);
    if(lane.ring == nullptr)
    {
        std::memcpy(lane.tail, lane.data + lane.directFrames * stride, static_cast<size_t>(lane.taps) * stride);
        if(lane.loops)
        {
            // The frames that follow the end frame: the loop from its start, repeated when it is shorter than the taps.
            for(int frame = 0; frame < lane.taps; ++frame)
                std::memcpy(lane.tail + (lane.taps + frame) * stride,
                            lane.data + (static_cast<int64_t>(lane.loopStart) + frame % lane.loopLength) * stride,
                            stride);
        }
    }
}

// One stored frame by the address rule; silence before the start and after a one-shot end.
const uint8_t* PcmOscDsp::FrameAddress(const LaneState& lane, int64_t frame) const
{
    const int stride = lane.rawStride;
    if(frame < 0)
        return kSilence;
    if(frame < lane.directFrames)
        return lane.data + frame * stride;
    if(lane.ring == nullptr)
        return frame > lane.endFrame ? kSilence : lane.data + frame * stride;
    if(lane.oneShot && frame > lane.endFrame)
        return kSilence;
    return lane.ring + (((frame - lane.directFrames) * stride) & (kRingBytes - 1));
}

// The interpolator's frames from `frame` on, contiguous: straight from the pre-roll, the data or the tail, or
// gathered into `scratch` where they would straddle the streaming ring's end or the edge of the direct frames.
const uint8_t* PcmOscDsp::TapsAddress(const LaneState& lane, int64_t frame, uint8_t* scratch) const
{
    const int stride = lane.rawStride;
    if(frame < 0)
        return lane.preRoll + (frame + lane.taps) * stride;
    if(lane.ring == nullptr)
    {
        if(frame < lane.directFrames)
            return lane.data + frame * stride;
        return frame > lane.endFrame ? kSilence : lane.tail + (frame - lane.directFrames) * stride;
    }

    const int64_t last = frame + lane.readFrames - 1;
    if(last < lane.directFrames)
        return lane.data + frame * stride;
    if(frame >= lane.directFrames && !(lane.oneShot && last > lane.endFrame))
    {
        const int64_t offset = ((frame - lane.directFrames) * stride) & (kRingBytes - 1);
        if(offset + lane.readFrames * stride <= kRingBytes)
            return lane.ring + offset;
    }
    for(int tap = 0; tap < lane.readFrames; ++tap)
        std::memcpy(scratch + tap * stride, FrameAddress(lane, frame + tap), stride);
    return scratch;
}

// The positions of a block, all lanes at once: the per-frame advance of each lane with its increment held constant.
// factor = 1 before the loop start, the loop pitch factor from there on; a lane that wraps jumps back by the loop
// length (as often as needed) once it is past the end frame. Lanes that are not active stay where they are.
void PcmOscDsp::StepBlock(const PcmOscAudioRateParams& params, const bool* active)
{
    alignas(16) int32_t beforeLoop[kNumLanes], inLoop[kNumLanes], loopStartOffset[kNumLanes], endOffset[kNumLanes],
        loopLength[kNumLanes], fraction[kNumLanes];
    bool crossesLoopStart = false, mayWrap = false;
    for(int index = 0; index < kNumLanes; ++index)
    {
        const LaneState& lane = lanes[index];
        const bool moves = active[index];
        beforeLoop[index] = moves ? EffectiveIncrement(lane.increment, 1.0f) : 0;
        inLoop[index] = moves ? EffectiveIncrement(lane.increment, params.loopPitchFactor[index]) : 0;
        // Relative to the block's start; clamped, since an offset never leaves a few thousand frames.
        loopStartOffset[index] = ClampToInt32(static_cast<int64_t>(lane.loopStart) - lane.position);
        endOffset[index] = moves && lane.wraps ? ClampToInt32(lane.endFrame - lane.position) : INT32_MAX;
        loopLength[index] = lane.loopLength;
        fraction[index] = static_cast<int32_t>(lane.fraction);

        // The farthest this lane can get within the block tells whether it may cross the loop start or the end.
        const int64_t reach =
            (lane.fraction + static_cast<int64_t>(kBlockFrames) * std::max(beforeLoop[index], inLoop[index])) >> 26;
        if(lane.position < lane.loopStart && lane.position + reach >= lane.loopStart)
            crossesLoopStart = true;
        if(moves && lane.wraps && lane.position + reach > lane.endFrame)
            mayWrap = true;
        if(lane.position >= lane.loopStart)
            beforeLoop[index] = inLoop[index]; // the whole block is in the loop
    }

    const IntVectorBase before = IntVectorBase::LoadAligned(beforeLoop);
    const IntVectorBase after = IntVectorBase::LoadAligned(inLoop);
    const IntVectorBase loopStart = IntVectorBase::LoadAligned(loopStartOffset);
    const IntVectorBase end = IntVectorBase::LoadAligned(endOffset);
    const IntVectorBase length = IntVectorBase::LoadAligned(loopLength);
    const IntVectorBase fractionMask(static_cast<int32_t>(kFractionMask));
    IntVectorBase offset, advanced;
    IntVectorBase fractions = IntVectorBase::LoadAligned(fraction);
    BoolVectorBase wrapped;
    if(!crossesLoopStart && !mayWrap)
    {
        // Every lane keeps one increment for the whole block and the offset is the advance. The even and the odd
        // frames each step by twice the increment (below 2^31, so their sums stay below 2^32), which gives the same
        // positions with half as long a chain of additions.
        const IntVectorBase twice = before + before;
        const IntVectorBase firstSum = before + fractions; // below 2^31
        IntVectorBase oddOffset = firstSum.ShiftRightLogical(26);
        IntVectorBase oddFractions = firstSum & fractionMask;
        for(int frame = 0; frame < kBlockFrames; frame += 2)
        {
            offset.StoreAligned(steps.offset[frame]);
            fractions.StoreAligned(steps.fraction[frame]);
            oddOffset.StoreAligned(steps.offset[frame + 1]);
            oddFractions.StoreAligned(steps.fraction[frame + 1]);
            const IntVectorBase evenSum = twice + fractions;
            const IntVectorBase oddSum = twice + oddFractions;
            offset += evenSum.ShiftRightLogical(26);
            fractions = evenSum & fractionMask;
            oddOffset += oddSum.ShiftRightLogical(26);
            oddFractions = oddSum & fractionMask;
        }
        advanced = offset;
    }
    else
    {
        for(int frame = 0; frame < kBlockFrames; ++frame)
        {
            offset.StoreAligned(steps.offset[frame]);
            advanced.StoreAligned(steps.wrappedAdvance[frame]);
            fractions.StoreAligned(steps.fraction[frame]);
            const IntVectorBase sum = Select(offset < loopStart, before, after) + fractions;
            const IntVectorBase whole = sum.ShiftRightLogical(26);
            offset += whole;
            advanced += whole;
            fractions = sum & fractionMask;
            for(BoolVectorBase past = offset > end; past.Any(); past = offset > end)
            {
                wrapped |= past;
                offset -= length & IntVectorBase::FromMask(past);
            }
        }
    }
    offset.StoreAligned(steps.endOffset);
    fractions.StoreAligned(steps.endFraction);
    advanced.StoreAligned(steps.advanced);
    steps.wrappedLanes = wrapped.GetLaneBits();
    steps.stepsVary = crossesLoopStart || mayWrap;
}

// Where one lane's frames lie in the block. Where they all lie in one stretch of memory (the decoded frames, the data
// before the tail or the ring, or silence), each frame's address is the stretch plus its offset times the frame size;
// elsewhere (the pre-roll, the tail, the streaming ring) `base` is null and the address rule applies frame by frame.
PcmOscDsp::LaneStretch PcmOscDsp::FindStretch(int index) const
{
    const LaneState& lane = lanes[index];
    if(lane.compressed)
        return {reinterpret_cast<const uint8_t*>(decompressionBuffers[index].words), lane.decodedStride,
                &steps.FramesAdvanced()[0][index]};
    const int32_t* offsets = &steps.offset[0][index];
    if((steps.wrappedLanes & (1 << index)) != 0)
        return {nullptr, 0, offsets};
    const int64_t first = lane.position;
    const int64_t last = first + steps.offset[kBlockFrames - 1][index];
    const int64_t directLimit = lane.ring == nullptr ? lane.directFrames : lane.directFrames - lane.readFrames + 1;
    if(first >= 0 && last < directLimit)
        return {lane.data + first * lane.rawStride, lane.rawStride, offsets};
    if(first > lane.endFrame && (lane.ring == nullptr || lane.oneShot))
        return {kSilence, 0, offsets}; // a one-shot past its end
    return {nullptr, 0, offsets};
}

int PcmOscDsp::LayoutOf(const LaneState& lane)
{
    return lane.layout == Layout::Mono ? kMono : lane.layout == Layout::SelectSecond ? kSecondWord : kBothWords;
}

// The frames of one lane for the block. Where the block reads one stretch of memory (the decoded frames, the data
// before the tail or the ring), the table interpolation (`words` set) reads a stretch that advances more than
// kWordsAbove frames a block straight from its 16-bit frames, since converting it first would cost more than the
// taps it reads; a shorter stretch is converted to floats once and each output frame reads its taps at the whole
// frames advanced since the block start. Elsewhere each output frame's taps are converted into a window of their
// own, found by the address rule. A one-shot past its end reads silence.
PcmOscDsp::SourceKind PcmOscDsp::PrepareSource(int index, bool words)
{
    const LaneState& lane = lanes[index];
    const LaneStretch stretch = FindStretch(index);
    const int layout = LayoutOf(lane);
    float* values = sources[index].values;
    tapFormat[index] = kFloatTaps;
    if(stretch.base != nullptr && stretch.frameBytes == 0)
    {
        sourceBase[index] = reinterpret_cast<const uint8_t*>(kZeros); // read at 0 throughout
        return SourceKind::Silence;
    }
    sourceBase[index] = reinterpret_cast<const uint8_t*>(values);
    if(stretch.base != nullptr)
    {
        // The first offset is 0; the offsets of a stretch grow with the frames advanced.
        const int32_t count = stretch.offsets[(kBlockFrames - 1) * kNumLanes] + lane.readFrames;
        if(words && count > kWordsAbove)
        {
            sourceBase[index] = stretch.base;
            tapFormat[index] = layout == kMono ? kMonoWords : layout == kSecondWord ? kSecondWords : kFirstWords;
            return SourceKind::Words;
        }
        if(count <= kSpanFrames)
        {
            ConvertFrames(layout, stretch.base, count, values, values + kSpanFrames);
            return SourceKind::Stretch;
        }
    }

    alignas(16) uint8_t scratch[kMaxTaps * 8];
    for(int frame = 0; frame < kBlockFrames; ++frame)
    {
        const int32_t offset = stretch.offsets[frame * kNumLanes];
        const uint8_t* address = stretch.base != nullptr ? stretch.base + offset * stretch.frameBytes
                                                         : TapsAddress(lane, lane.position + offset, scratch);
        float* window = values + kMaxTaps * frame;
        ConvertFrames(layout, address, lane.readFrames, window, window + kSpanFrames);
    }
    return SourceKind::Windows;
}

void PcmOscDsp::DecompressPcm(const PcmOscAudioRateParams& params, DecompressionBuffer* buffers,
                              const int32_t* framesNeeded, int taps, BoolVectorBase laneMask)
{
    for(int index = 0; index < kNumLanes; ++index)
    {
        LaneState& lane = lanes[index];
        if(!laneMask[index] || !lane.playing || !lane.compressed)
            continue;

        const int wordsPerFrame = lane.decodedStride / 2;
        int16_t* output = buffers[index].words;
        int64_t total = static_cast<int64_t>(framesNeeded[index]) + taps + 1;
        if(total > kDecompressionBufferFrames)
            total = kDecompressionBufferFrames;
        const int64_t persistent = framesNeeded[index] < total ? framesNeeded[index] : total;

        // The stored frames the block reads, in playing order: silence before the start, then the data (jumping
        // back at the loop end), then silence after the end of a sample that does not loop.
        alignas(16) int8_t raw[2 * kDecompressionBufferFrames];
        int64_t frame = lane.position;
        int64_t first = 0; // first entry that is decoded
        int64_t end = 0;   // entry after the last decoded one
        for(int64_t entry = 0; entry < total; ++entry)
        {
            if(frame < 0)
                first = end = entry + 1;
            else if(frame > lane.endFrame && !lane.wraps && (lane.ring == nullptr || lane.oneShot))
                break;
            else
            {
                const uint8_t* source =
                    frame < lane.directFrames || lane.ring == nullptr
                        ? lane.data + frame * lane.rawStride
                        : lane.ring + (((frame - lane.directFrames) * lane.rawStride) & (kRingBytes - 1));
                std::memcpy(raw + (entry - first) * wordsPerFrame, source, lane.rawStride);
                end = entry + 1;
            }
            ++frame;
            if(lane.wraps && frame > lane.endFrame)
                frame -= lane.loopLength;
        }

        std::memset(output, 0, static_cast<size_t>(first) * wordsPerFrame * sizeof(int16_t));
        std::memset(output + end * wordsPerFrame, 0,
                    static_cast<size_t>(total - end) * wordsPerFrame * sizeof(int16_t));

        // The frames the block advances over move the decoder on; the look-ahead is decoded from a copy.
        const MuLawDecompressorParams& coefficients = params.muLawParams[index].coefficients;
        MuLawDecompressorDsp& decoder = decoders[index];
        auto decode = [&](int64_t from, int64_t to)
        {
            if(to <= from)
                return;
            int16_t* target = output + from * wordsPerFrame;
            const int8_t* source = raw + (from - first) * wordsPerFrame;
            if(wordsPerFrame == 2)
                decoder.DecompressStereo(target, source, static_cast<int>(to - from), coefficients);
            else
                decoder.DecompressMono(target, source, static_cast<int>(to - from), coefficients);
        };
        const int64_t split = persistent < first ? first : (persistent > end ? end : persistent);
        decode(first, split);
        const MuLawDecompressorDsp saved = decoder;
        decode(split, end);
        decoder = saved;
    }
}

void PcmOscDsp::Process(const PcmOscAudioRateParams& params, OutputSignal* output, int interpolationType,
                        BoolVectorBase laneMask)
{
    const int type = interpolationType == kInterpolationRW17 ? kInterpolationRW17 : kInterpolationLinear;
    bool active[kNumLanes];
    bool anyActive = false, anyCompressed = false;
    for(int index = 0; index < kNumLanes; ++index)
    {
        const LaneState& lane = lanes[index];
        active[index] =
            laneMask[index] && params.sampleData[index] != nullptr && lane.playing && lane.interpolationType == type;
        anyActive |= active[index];
        anyCompressed |= active[index] && lane.compressed;
    }
    if(!anyActive)
    {
        std::memset(static_cast<void*>(output), 0, sizeof *output);
        return;
    }

    StepBlock(params, active);
    if(anyCompressed)
    {
        const BoolVectorBase compressedMask(active[0] && lanes[0].compressed, active[1] && lanes[1].compressed,
                                            active[2] && lanes[2].compressed, active[3] && lanes[3].compressed);
        DecompressPcm(params, decompressionBuffers, steps.advanced,
                      type == kInterpolationRW17 ? RW17Interpolator::kTaps : PcmOscLinearInterpolator::kTaps,
                      compressedMask);
    }

    // Output gains: gain x 0.25 in active lanes (right: stereo lanes only), 0 elsewhere. The table sum is of raw
    // words, so its gains also take the 1 / 32768 (a power of two: the products round as the scaled samples would),
    // and words read straight a further 1 / 65536.
    alignas(16) float gainLeft[kNumLanes], gainRight[kNumLanes];
    alignas(16) int32_t setRows[kNumLanes], fourByteLanes[kNumLanes], twoByteLanes[kNumLanes], windowLanes[kNumLanes];
    bool anyRight = false;
    const bool table = type == kInterpolationRW17;
    for(int index = 0; index < kNumLanes; ++index)
    {
        const bool right = active[index] && lanes[index].layout == Layout::Stereo;
        SourceKind kind = SourceKind::Silence;
        tapFormat[index] = kFloatTaps;
        if(!active[index])
            sourceBase[index] = reinterpret_cast<const uint8_t*>(kZeros); // read at 0 throughout
        else
            kind = PrepareSource(index, table);
        const float wordScale = !table ? 1.0f : kind == SourceKind::Words ? 1.0f / 2147483648.0f : 1.0f / 32768.0f;
        gainLeft[index] = active[index] ? params.gainLeft[index] * 0.25f * wordScale : 0.0f;
        gainRight[index] = right ? params.gainRight[index] * 0.25f * wordScale : 0.0f;
        anyRight |= right;
        setRows[index] = 4 * RW17Interpolator::SelectSet(lanes[index].increment);
        const bool twoBytes = kind == SourceKind::Words && tapFormat[index] == kMonoWords;
        fourByteLanes[index] = kind == SourceKind::Stretch || (kind == SourceKind::Words && !twoBytes) ? -1 : 0;
        twoByteLanes[index] = twoBytes ? -1 : 0;
        windowLanes[index] = kind == SourceKind::Windows ? -1 : 0;
    }
    const __m128 left = _mm_load_ps(gainLeft), right = _mm_load_ps(gainRight);
    const __m128i sets = _mm_load_si128(reinterpret_cast<const __m128i*>(setRows));
    // Stretches are read at the whole frames advanced: the decoded index, which for a lane that does not wrap in the
    // block is also its offset.
    auto vectorOf = [](const int32_t* values) { return _mm_load_si128(reinterpret_cast<const __m128i*>(values)); };
    const SourceOffsets offsets{steps.FramesAdvanced(), vectorOf(fourByteLanes), vectorOf(twoByteLanes),
                                vectorOf(windowLanes)};
    // The usual blocks, where every lane reads floats or every lane reads stereo words, have code of their own.
    const bool sameFormat =
        tapFormat[0] == tapFormat[1] && tapFormat[0] == tapFormat[2] && tapFormat[0] == tapFormat[3];
    const int format =
        sameFormat && (tapFormat[0] == kFloatTaps || tapFormat[0] == kFirstWords) ? tapFormat[0] : kMixedTaps;
    auto interpolate = [&](auto stereo, auto formats)
    {
        constexpr bool kRight = decltype(stereo)::value;
        constexpr int kFormat = decltype(formats)::value;
        if(avx2)
            InterpolateTableAvx2<kRight, kFormat>(output->frames, steps.fraction, offsets, sourceBase, tapFormat, sets,
                                                  left, right);
        else
            InterpolateTable<kRight, kFormat>(output->frames, steps.fraction, offsets, sourceBase, tapFormat, sets,
                                              left, right);
    };
    auto interpolateTable = [&](auto stereo)
    {
        if(format == kFloatTaps)
            interpolate(stereo, std::integral_constant<int, kFloatTaps>());
        else if(format == kFirstWords)
            interpolate(stereo, std::integral_constant<int, kFirstWords>());
        else
            interpolate(stereo, std::integral_constant<int, kMixedTaps>());
    };
    if(table && anyRight)
        interpolateTable(std::true_type());
    else if(table)
        interpolateTable(std::false_type());
    else if(anyRight)
        InterpolateLinear<true>(output->frames, steps.fraction, offsets, sourceBase, left, right);
    else
        InterpolateLinear<false>(output->frames, steps.fraction, offsets, sourceBase, left, right);

    for(int index = 0; index < kNumLanes; ++index)
    {
        if(!active[index])
            continue;
        LaneState& lane = lanes[index];
        lane.position += steps.endOffset[index];
        lane.fraction = static_cast<uint32_t>(steps.endFraction[index]);
        lane.framesPlayed += steps.advanced[index];
        lane.increment = params.setIncrementMask[index] != 0
                             ? LimitIncrement(params.targetIncrement[index])
                             : LimitIncrement(static_cast<int64_t>(lane.increment) + lane.incrementSlope);
        if(params.setIncrementMask[index] != 0)
            lane.incrementSlope = 0;
    }
}

} // namespace Orvane
