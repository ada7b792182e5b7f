#include "SubRate/Components/PcmOsc/PcmOscDsp.h"
#include "SubRate/Components/PcmOsc/RW17Interpolator.h"
#include "SubRate/Streaming/StreamingBuffer.h"
#include <algorithm>
#include <cstring>
#include <smmintrin.h>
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

// One output frame's taps from `source` into `target` (see TapFrames): 8 frames for the table interpolator, 2 for
// the linear one. Reads exactly the frames the interpolator uses.
template <int kLayout, bool kTable>
inline void LoadTaps(const uint8_t* source, int32_t* target)
{
    __m128i* out = reinterpret_cast<__m128i*>(target);
    const __m128i swapWords = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    if constexpr(kTable)
    {
        if constexpr(kLayout == kMono)
        {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
            _mm_store_si128(out, _mm_unpacklo_epi16(words, words));
            _mm_store_si128(out + 1, _mm_unpackhi_epi16(words, words));
        }
        else
        {
            __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
            __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
            if constexpr(kLayout == kSecondWord)
            {
                low = _mm_shuffle_epi8(low, swapWords);
                high = _mm_shuffle_epi8(high, swapWords);
            }
            _mm_store_si128(out, low);
            _mm_store_si128(out + 1, high);
        }
    }
    else
    {
        __m128i frames;
        if constexpr(kLayout == kMono)
        {
            int32_t pair;
            std::memcpy(&pair, source, sizeof pair);
            const __m128i words = _mm_cvtsi32_si128(pair);
            frames = _mm_unpacklo_epi16(words, words);
        }
        else
        {
            frames = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source));
            if constexpr(kLayout == kSecondWord)
                frames = _mm_shuffle_epi8(frames, swapWords);
        }
        _mm_storel_epi64(out, frames);
    }
}

// The low and the high 16-bit half of each 32-bit lane, sign-extended, as floats.
inline __m128 LowWords(__m128i frames)
{
    return _mm_cvtepi32_ps(_mm_madd_epi16(frames, _mm_set1_epi32(1))); // low x 1 + high x 0
}
inline __m128 HighWords(__m128i frames)
{
    return _mm_cvtepi32_ps(_mm_srai_epi32(frames, 16));
}

inline void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab0, cd0);
    b = _mm_unpackhi_epi64(ab0, cd0);
    c = _mm_unpacklo_epi64(ab1, cd1);
    d = _mm_unpackhi_epi64(ab1, cd1);
}

template <int kLane>
inline __m128 Broadcast(__m128 x)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), _MM_SHUFFLE(kLane, kLane, kLane, kLane)));
}

// The blended weights of one block frame, per lane: the address of each lane's row and its blend. A lane's row is
// its set's first row (`setRows`) + fraction >> 24, blended toward the next by the fraction's low 24 bits.
struct FrameWeights
{
    const float* rows[4];
    __m128 blend;

    FrameWeights(const int32_t* fractions, __m128i setRows)
    {
        const __m128i fraction = _mm_load_si128(reinterpret_cast<const __m128i*>(fractions));
        alignas(16) int32_t rowBytes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(rowBytes),
                        _mm_slli_epi32(_mm_add_epi32(setRows, _mm_srli_epi32(fraction, 24)), 6));
        const char* table = reinterpret_cast<const char*>(&RW17::BlendRows[0][0]);
        for(int lane = 0; lane < 4; ++lane)
            rows[lane] = reinterpret_cast<const float*>(table + rowBytes[lane]);
        blend = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(fraction, _mm_set1_epi32(0xffffff))),
                           _mm_set1_ps(1.0f / 16777216.0f));
    }

    // Taps 4 kHalf .. 4 kHalf + 3, one vector per tap with one lane per voice.
    template <int kHalf>
    void Taps(__m128& w0, __m128& w1, __m128& w2, __m128& w3) const
    {
        constexpr int k = 4 * kHalf;
        w0 = _mm_add_ps(_mm_load_ps(rows[0] + k), _mm_mul_ps(_mm_load_ps(rows[0] + 8 + k), Broadcast<0>(blend)));
        w1 = _mm_add_ps(_mm_load_ps(rows[1] + k), _mm_mul_ps(_mm_load_ps(rows[1] + 8 + k), Broadcast<1>(blend)));
        w2 = _mm_add_ps(_mm_load_ps(rows[2] + k), _mm_mul_ps(_mm_load_ps(rows[2] + 8 + k), Broadcast<2>(blend)));
        w3 = _mm_add_ps(_mm_load_ps(rows[3] + k), _mm_mul_ps(_mm_load_ps(rows[3] + 8 + k), Broadcast<3>(blend)));
        _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
    }
};

// Four taps of the table interpolation for all four lanes: `t0` .. `t3` hold lanes 0-3's frames (see TapFrames) for
// taps 4 kHalf .. 4 kHalf + 3. They are turned from lane-major to tap-major like the weights, then weighted and
// summed, one lane per voice.
template <int kHalf, bool kRight>
inline void WeightedHalf(const FrameWeights& weights, __m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128& left,
                         __m128& right)
{
    __m128 w0, w1, w2, w3;
    weights.Taps<kHalf>(w0, w1, w2, w3);
    Transpose(t0, t1, t2, t3);
    left = _mm_add_ps(_mm_add_ps(_mm_mul_ps(LowWords(t0), w0), _mm_mul_ps(LowWords(t1), w1)),
                      _mm_add_ps(_mm_mul_ps(LowWords(t2), w2), _mm_mul_ps(LowWords(t3), w3)));
    if constexpr(kRight)
        right = _mm_add_ps(_mm_add_ps(_mm_mul_ps(HighWords(t0), w0), _mm_mul_ps(HighWords(t1), w1)),
                           _mm_add_ps(_mm_mul_ps(HighWords(t2), w2), _mm_mul_ps(HighWords(t3), w3)));
}

// The table interpolation of a block for all four lanes, one lane per voice. `frames(frame, half, lane)` gives the
// lane's frames for taps 4 half .. 4 half + 3 of a block frame. `gainLeft` and `gainRight` include 0.25, the
// 1 / 32768 of the samples and the lane masks. Without kRight the right output is 0.
template <bool kRight, typename Frames>
inline void InterpolateTable(PcmOscDsp::OutputSignal::Frame* output, const int32_t (*fractions)[4], __m128i setRows,
                             __m128 gainLeft, __m128 gainRight, Frames&& frames)
{
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame)
    {
        const FrameWeights weights(fractions[frame], setRows);
        const auto source = frames(frame);
        __m128 left0, left1, right0 = _mm_setzero_ps(), right1 = _mm_setzero_ps();
        WeightedHalf<0, kRight>(weights, source.template Half<0>(0), source.template Half<0>(1),
                                source.template Half<0>(2), source.template Half<0>(3), left0, right0);
        WeightedHalf<1, kRight>(weights, source.template Half<1>(0), source.template Half<1>(1),
                                source.template Half<1>(2), source.template Half<1>(3), left1, right1);
        output[frame].left = FloatVectorBase(_mm_mul_ps(_mm_add_ps(left0, left1), gainLeft));
        output[frame].right = FloatVectorBase(_mm_mul_ps(_mm_add_ps(right0, right1), gainRight));
    }
}

// A block frame's taps gathered into TapFrames.
struct GatheredFrames
{
    const __m128i* frames; // the four lanes' TapFrames of the block frame

    template <int kHalf>
    __m128i Half(int lane) const
    {
        return _mm_load_si128(frames + 2 * lane + kHalf);
    }
};

// A block frame's taps read straight from each lane's data, all lanes with one layout.
template <int kLayout>
struct DirectFrames
{
    const uint8_t* lanes[4]; // the first byte each lane reads

    template <int kHalf>
    __m128i Half(int lane) const
    {
        if constexpr(kLayout == kMono)
        {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[lane]));
            return kHalf == 0 ? _mm_unpacklo_epi16(words, words) : _mm_unpackhi_epi16(words, words);
        }
        else
        {
            const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[lane] + 16 * kHalf));
            if constexpr(kLayout == kSecondWord)
                return _mm_shuffle_epi8(frames, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
            return frames;
        }
    }
};

} // namespace

PcmOscDsp::PcmOscDsp() = default;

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
        // Every lane keeps one increment for the whole block and the offset is the advance.
        for(int frame = 0; frame < kBlockFrames; ++frame)
        {
            offset.StoreAligned(steps.offset[frame]);
            offset.StoreAligned(steps.decodedIndex[frame]);
            fractions.StoreAligned(steps.fraction[frame]);
            const IntVectorBase sum = before + fractions; // below 2^31
            offset += sum.ShiftRightLogical(26);
            fractions = sum & fractionMask;
        }
        advanced = offset;
    }
    else
    {
        for(int frame = 0; frame < kBlockFrames; ++frame)
        {
            offset.StoreAligned(steps.offset[frame]);
            advanced.StoreAligned(steps.decodedIndex[frame]);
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
}

namespace
{
// The taps of every output frame of one lane, into `target` (the lane's entry of frame 0; frames `stride` words
// apart). `address(frame)` gives the first byte that the frame reads.
template <int kLayout, bool kTable, typename Address>
void LoadLaneTaps(int32_t* target, int stride, Address&& address)
{
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame, target += stride)
        LoadTaps<kLayout, kTable>(address(frame), target);
}

template <bool kTable, typename Address>
void LoadLaneTaps(int layout, int32_t* target, int stride, Address&& address)
{
    switch(layout)
    {
    case kMono:
        return LoadLaneTaps<kMono, kTable>(target, stride, address);
    case kBothWords:
        return LoadLaneTaps<kBothWords, kTable>(target, stride, address);
    default:
        return LoadLaneTaps<kSecondWord, kTable>(target, stride, address);
    }
}
} // namespace

// Where one lane's frames lie in the block. Where they all lie in one stretch of memory (the decoded frames, the data
// before the tail or the ring, or silence), each frame's address is the stretch plus its offset times the frame size;
// elsewhere (the pre-roll, the tail, the streaming ring) `base` is null and the address rule applies frame by frame.
PcmOscDsp::LaneStretch PcmOscDsp::FindStretch(int index) const
{
    const LaneState& lane = lanes[index];
    if(lane.compressed)
        return {reinterpret_cast<const uint8_t*>(decompressionBuffers[index].words), lane.decodedStride,
                &steps.decodedIndex[0][index]};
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

// The taps of one lane for the block, into `taps`.
void PcmOscDsp::GatherTaps(int index, const LaneStretch& stretch)
{
    const LaneState& lane = lanes[index];
    const bool table = lane.interpolationType == kInterpolationRW17;
    const int layout = LayoutOf(lane);
    int32_t* target = taps[0][index].frames;
    constexpr int stride = kNumLanes * kMaxTaps;
    const int32_t* offsets = stretch.offsets;

    if(stretch.base != nullptr)
    {
        auto address = [&](int frame) { return stretch.base + offsets[frame * kNumLanes] * stretch.frameBytes; };
        if(table)
            LoadLaneTaps<true>(layout, target, stride, address);
        else
            LoadLaneTaps<false>(layout, target, stride, address);
        return;
    }

    alignas(16) uint8_t scratch[kMaxTaps * 8];
    auto address = [&](int frame) { return TapsAddress(lane, lane.position + offsets[frame * kNumLanes], scratch); };
    if(table)
        LoadLaneTaps<true>(layout, target, stride, address);
    else
        LoadLaneTaps<false>(layout, target, stride, address);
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

namespace
{
// The linear interpolation of a block for all four lanes, one lane per voice: x0 / 32768 + (x1 - x0) / 32768 x
// fraction x 2^-26 of the current and the next frame, in the scalar order of operations.
template <bool kRight>
void InterpolateLinear(PcmOscDsp::OutputSignal::Frame* output, const int32_t (*fractions)[4], const void* tapFrames,
                       __m128 gainLeft, __m128 gainRight)
{
    const __m128i* frames = static_cast<const __m128i*>(tapFrames);
    const __m128 sampleScale = _mm_set1_ps(1.0f / 32768.0f);
    const __m128 fractionScale = _mm_set1_ps(1.0f / 67108864.0f);
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame, frames += 8)
    {
        // The first two frames of each lane: the current one into `current`, the next into `next`.
        const __m128i lanes01 = _mm_unpacklo_epi32(_mm_loadl_epi64(frames), _mm_loadl_epi64(frames + 2));
        const __m128i lanes23 = _mm_unpacklo_epi32(_mm_loadl_epi64(frames + 4), _mm_loadl_epi64(frames + 6));
        const __m128i current = _mm_unpacklo_epi64(lanes01, lanes23);
        const __m128i next = _mm_unpackhi_epi64(lanes01, lanes23);
        const __m128 fraction = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(fractions[frame])));
        auto interpolate = [&](__m128i x0, __m128i x1)
        {
            const __m128 difference = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(x1, x0)), sampleScale);
            return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(x0), sampleScale),
                              _mm_mul_ps(_mm_mul_ps(difference, fraction), fractionScale));
        };
        const __m128i low0 = _mm_srai_epi32(_mm_slli_epi32(current, 16), 16);
        const __m128i low1 = _mm_srai_epi32(_mm_slli_epi32(next, 16), 16);
        output[frame].left = FloatVectorBase(_mm_mul_ps(interpolate(low0, low1), gainLeft));
        if constexpr(kRight)
            output[frame].right = FloatVectorBase(
                _mm_mul_ps(interpolate(_mm_srai_epi32(current, 16), _mm_srai_epi32(next, 16)), gainRight));
        else
            output[frame].right = FloatVectorBase();
    }
}
} // namespace

// The table interpolation straight from the lanes' stretches; every lane has `layout` or reads silence.
void PcmOscDsp::InterpolateDirect(OutputSignal* output, __m128i sets, __m128 gainLeft, __m128 gainRight, bool right,
                                  int layout, const LaneStretch* stretches) const
{
    const uint8_t* const bases[kNumLanes] = {stretches[0].base, stretches[1].base, stretches[2].base,
                                             stretches[3].base};
    const __m128i frameBytes = _mm_setr_epi32(stretches[0].frameBytes, stretches[1].frameBytes, stretches[2].frameBytes,
                                              stretches[3].frameBytes);
    auto run = [&](auto layoutConstant, auto rightConstant)
    {
        constexpr int kLayout = decltype(layoutConstant)::value;
        auto frames = [&](int frame)
        {
            alignas(16) int32_t bytes[kNumLanes];
            _mm_store_si128(
                reinterpret_cast<__m128i*>(bytes),
                _mm_mullo_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(steps.offset[frame])), frameBytes));
            return DirectFrames<kLayout>{
                {bases[0] + bytes[0], bases[1] + bytes[1], bases[2] + bytes[2], bases[3] + bytes[3]}};
        };
        InterpolateTable<decltype(rightConstant)::value>(output->frames, steps.fraction, sets, gainLeft, gainRight,
                                                         frames);
    };
    switch(layout)
    {
    case kMono:
        return run(std::integral_constant<int, kMono>(), std::false_type());
    case kSecondWord:
        return run(std::integral_constant<int, kSecondWord>(), std::false_type());
    default:
        if(right)
            return run(std::integral_constant<int, kBothWords>(), std::true_type());
        return run(std::integral_constant<int, kBothWords>(), std::false_type());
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
    // words, so its gains also take the 1 / 32768 (a power of two: the products round as the scaled samples would).
    alignas(16) float gainLeft[kNumLanes], gainRight[kNumLanes];
    alignas(16) int32_t setRows[kNumLanes];
    bool anyRight = false;
    const bool table = type == kInterpolationRW17;
    const float wordScale = table ? 1.0f / 32768.0f : 1.0f;
    for(int index = 0; index < kNumLanes; ++index)
    {
        const bool right = active[index] && lanes[index].layout == Layout::Stereo;
        gainLeft[index] = active[index] ? params.gainLeft[index] * 0.25f * wordScale : 0.0f;
        gainRight[index] = right ? params.gainRight[index] * 0.25f * wordScale : 0.0f;
        anyRight |= right;
        setRows[index] = 4 * RW17Interpolator::SelectSet(lanes[index].increment);
    }
    const __m128 left = _mm_load_ps(gainLeft), right = _mm_load_ps(gainRight);
    const __m128i sets = _mm_load_si128(reinterpret_cast<const __m128i*>(setRows));

    // Where every active lane reads 16-bit data from one stretch, all with one layout, the interpolation reads it
    // there; otherwise the lanes' taps are gathered first.
    LaneStretch stretches[kNumLanes];
    int directLayout = -1;
    bool direct = table;
    for(int index = 0; index < kNumLanes; ++index)
    {
        if(!active[index])
        {
            stretches[index] = {kSilence, 0, &steps.offset[0][index]};
            continue;
        }
        stretches[index] = FindStretch(index);
        const int layout = LayoutOf(lanes[index]);
        direct = direct && stretches[index].base != nullptr && !lanes[index].compressed &&
                 (directLayout < 0 || directLayout == layout);
        directLayout = layout;
    }
    if(direct)
        InterpolateDirect(output, sets, left, right, anyRight, directLayout, stretches);
    else
    {
        for(int index = 0; index < kNumLanes; ++index)
            if(active[index])
                GatherTaps(index, stretches[index]);
        auto gathered = [this](int frame) { return GatheredFrames{reinterpret_cast<const __m128i*>(taps[frame])}; };
        if(table && anyRight)
            InterpolateTable<true>(output->frames, steps.fraction, sets, left, right, gathered);
        else if(table)
            InterpolateTable<false>(output->frames, steps.fraction, sets, left, right, gathered);
        else if(anyRight)
            InterpolateLinear<true>(output->frames, steps.fraction, taps, left, right);
        else
            InterpolateLinear<false>(output->frames, steps.fraction, taps, left, right);
    }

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
