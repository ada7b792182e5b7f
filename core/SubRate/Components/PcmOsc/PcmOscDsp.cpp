#include "SubRate/Components/PcmOsc/PcmOscDsp.h"
#include "SubRate/Components/PcmOsc/RW17Interpolator.h"
#include "SubRate/Streaming/StreamingBuffer.h"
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

// The per-frame advance of one lane; the increment is constant within a block.
struct Stepper
{
    int32_t beforeLoop; // effective increment while the position is before the loop start
    int32_t inLoop;     // with the loop pitch factor
    int64_t loopStart;
    int64_t endFrame;
    int64_t loopLength;
    bool wraps;

    // Advances position and fraction by one output frame; returns the whole frames advanced.
    int64_t Step(int64_t& position, uint32_t& fraction) const
    {
        const int32_t effective = position < loopStart ? beforeLoop : inLoop;
        const uint32_t sum = static_cast<uint32_t>(effective) + fraction; // below 2^31
        const int64_t whole = sum >> 26;
        position += whole;
        fraction = sum & kFractionMask;
        if(wraps && position > endFrame)
        {
            // One loop length per wrap, as many as needed: a loop shorter than the advance stays inside the loop.
            position -= loopLength * ((position - endFrame + loopLength - 1) / loopLength);
        }
        return whole;
    }
};

inline __m128 FirstWords(__m128i pairs)
{
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
}
inline __m128 SecondWords(__m128i pairs)
{
    return _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
}
inline int Word(const int16_t* words, int index)
{
    int16_t value;
    std::memcpy(&value, words + index, sizeof value);
    return value;
}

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

namespace
{

template <int kLayout> // 0 mono, 1 stereo, 2 first of two words, 3 second of two words
inline void InterpolateTable(const int16_t* words, int set, uint32_t fraction, float& left, float& right)
{
    __m128 low, high;
    RW17Interpolator::BlendedWeights(set, fraction, low, high);
    constexpr float kScale = 1.0f / 32768.0f;
    if constexpr(kLayout == 0)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
        const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(x)), low),
                                      _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(x, 8))), high));
        __m128 h = _mm_hadd_ps(sum, sum);
        h = _mm_hadd_ps(h, h);
        left = _mm_cvtss_f32(h) * kScale;
        right = 0.0f;
    }
    else
    {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 8));
        if constexpr(kLayout == 1)
        {
            const __m128 sumLeft = _mm_add_ps(_mm_mul_ps(FirstWords(x0), low), _mm_mul_ps(FirstWords(x1), high));
            const __m128 sumRight = _mm_add_ps(_mm_mul_ps(SecondWords(x0), low), _mm_mul_ps(SecondWords(x1), high));
            __m128 h = _mm_hadd_ps(sumLeft, sumRight);
            h = _mm_hadd_ps(h, h);
            left = _mm_cvtss_f32(h) * kScale;
            right = _mm_cvtss_f32(_mm_shuffle_ps(h, h, 1)) * kScale;
        }
        else
        {
            const __m128 sum = kLayout == 2
                                   ? _mm_add_ps(_mm_mul_ps(FirstWords(x0), low), _mm_mul_ps(FirstWords(x1), high))
                                   : _mm_add_ps(_mm_mul_ps(SecondWords(x0), low), _mm_mul_ps(SecondWords(x1), high));
            __m128 h = _mm_hadd_ps(sum, sum);
            h = _mm_hadd_ps(h, h);
            left = _mm_cvtss_f32(h) * kScale;
            right = 0.0f;
        }
    }
}

template <int kLayout>
inline void InterpolateLinear(const int16_t* words, uint32_t fraction, float& left, float& right)
{
    if constexpr(kLayout == 0)
    {
        left = PcmOscLinearInterpolator::Interpolate(Word(words, 0), Word(words, 1), fraction);
        right = 0.0f;
    }
    else if constexpr(kLayout == 1)
    {
        left = PcmOscLinearInterpolator::Interpolate(Word(words, 0), Word(words, 2), fraction);
        right = PcmOscLinearInterpolator::Interpolate(Word(words, 1), Word(words, 3), fraction);
    }
    else
    {
        constexpr int k = kLayout == 2 ? 0 : 1;
        left = PcmOscLinearInterpolator::Interpolate(Word(words, k), Word(words, 2 + k), fraction);
        right = 0.0f;
    }
}

// Renders one lane's block. `Address(position, decodedIndex)` gives the words of the current frame.
template <int kLayout, bool kTable, typename AddressFunction>
int64_t RenderFrames(const Stepper& stepper, int set, int64_t& position, uint32_t& fraction, float* left, float* right,
                     AddressFunction&& address)
{
    int64_t advanced = 0;
    for(int frame = 0; frame < PcmOscDsp::kBlockFrames; ++frame)
    {
        const int16_t* words = address(position, advanced);
        if constexpr(kTable)
            InterpolateTable<kLayout>(words, set, fraction, left[frame], right[frame]);
        else
            InterpolateLinear<kLayout>(words, fraction, left[frame], right[frame]);
        advanced += stepper.Step(position, fraction);
    }
    return advanced;
}

} // namespace

int64_t PcmOscDsp::RenderLane(const PcmOscAudioRateParams& params, int index, float* left, float* right)
{
    LaneState& lane = lanes[index];
    const Stepper stepper{EffectiveIncrement(lane.increment, 1.0f),
                          EffectiveIncrement(lane.increment, params.loopPitchFactor[index]),
                          lane.loopStart,
                          lane.endFrame,
                          lane.loopLength,
                          lane.wraps};
    const int set = RW17Interpolator::SelectSet(lane.increment);
    const bool table = lane.interpolationType == kInterpolationRW17;

    alignas(16) uint8_t scratch[kMaxTaps * 8];
    const int16_t* decoded = decompressionBuffers[index].words;
    const int wordsPerFrame = lane.decodedStride / 2;
    auto render = [&](auto layoutConstant) -> int64_t
    {
        constexpr int kLayout = decltype(layoutConstant)::value;
        if(lane.compressed)
        {
            auto address = [&](int64_t, int64_t decodedIndex) { return decoded + decodedIndex * wordsPerFrame; };
            return table
                       ? RenderFrames<kLayout, true>(stepper, set, lane.position, lane.fraction, left, right, address)
                       : RenderFrames<kLayout, false>(stepper, set, lane.position, lane.fraction, left, right, address);
        }
        auto address = [&](int64_t position, int64_t)
        { return reinterpret_cast<const int16_t*>(TapsAddress(lane, position, scratch)); };
        return table ? RenderFrames<kLayout, true>(stepper, set, lane.position, lane.fraction, left, right, address)
                     : RenderFrames<kLayout, false>(stepper, set, lane.position, lane.fraction, left, right, address);
    };
    switch(lane.layout)
    {
    case Layout::Mono:
        return render(std::integral_constant<int, 0>());
    case Layout::Stereo:
        return render(std::integral_constant<int, 1>());
    case Layout::SelectFirst:
        return render(std::integral_constant<int, 2>());
    case Layout::SelectSecond:
        break;
    }
    return render(std::integral_constant<int, 3>());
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
    bool anyCompressed = false;
    int32_t framesNeeded[kNumLanes] = {};
    for(int index = 0; index < kNumLanes; ++index)
    {
        const LaneState& lane = lanes[index];
        active[index] =
            laneMask[index] && params.sampleData[index] != nullptr && lane.playing && lane.interpolationType == type;
        if(active[index] && lane.compressed)
        {
            // The block's advance, simulated with the same arithmetic as the render.
            const Stepper stepper{EffectiveIncrement(lane.increment, 1.0f),
                                  EffectiveIncrement(lane.increment, params.loopPitchFactor[index]),
                                  lane.loopStart,
                                  lane.endFrame,
                                  lane.loopLength,
                                  lane.wraps};
            int64_t position = lane.position;
            uint32_t fraction = lane.fraction;
            int64_t advanced = 0;
            for(int frame = 0; frame < kBlockFrames; ++frame)
                advanced += stepper.Step(position, fraction);
            framesNeeded[index] = static_cast<int32_t>(advanced);
            anyCompressed = true;
        }
    }
    if(anyCompressed)
    {
        const BoolVectorBase compressedMask(active[0] && lanes[0].compressed, active[1] && lanes[1].compressed,
                                            active[2] && lanes[2].compressed, active[3] && lanes[3].compressed);
        DecompressPcm(params, decompressionBuffers, framesNeeded,
                      type == kInterpolationRW17 ? RW17Interpolator::kTaps : PcmOscLinearInterpolator::kTaps,
                      compressedMask);
    }

    alignas(16) float left[kNumLanes][kBlockFrames];
    alignas(16) float right[kNumLanes][kBlockFrames];
    for(int index = 0; index < kNumLanes; ++index)
    {
        if(!active[index])
        {
            std::memset(left[index], 0, sizeof left[index]);
            std::memset(right[index], 0, sizeof right[index]);
            continue;
        }
        LaneState& lane = lanes[index];
        lane.framesPlayed += RenderLane(params, index, left[index], right[index]);
        lane.increment = params.setIncrementMask[index] != 0
                             ? LimitIncrement(params.targetIncrement[index])
                             : LimitIncrement(static_cast<int64_t>(lane.increment) + lane.incrementSlope);
        if(params.setIncrementMask[index] != 0)
            lane.incrementSlope = 0;
    }

    // Lanes to frames: four frames at a time, one vector per frame. Gains: gain x 0.25 x sample.
    const BoolVectorBase activeMask(active[0], active[1], active[2], active[3]);
    const BoolVectorBase stereoMask =
        activeMask & BoolVectorBase(lanes[0].layout == Layout::Stereo, lanes[1].layout == Layout::Stereo,
                                    lanes[2].layout == Layout::Stereo, lanes[3].layout == Layout::Stereo);
    const FloatVectorBase gainLeft = FloatVectorBase::Load(params.gainLeft) * FloatVectorBase(0.25f);
    const FloatVectorBase gainRight = FloatVectorBase::Load(params.gainRight) * FloatVectorBase(0.25f);
    const FloatVectorBase zero;
    for(int frame = 0; frame < kBlockFrames; frame += 4)
    {
        __m128 l0 = _mm_load_ps(left[0] + frame), l1 = _mm_load_ps(left[1] + frame);
        __m128 l2 = _mm_load_ps(left[2] + frame), l3 = _mm_load_ps(left[3] + frame);
        _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
        __m128 r0 = _mm_load_ps(right[0] + frame), r1 = _mm_load_ps(right[1] + frame);
        __m128 r2 = _mm_load_ps(right[2] + frame), r3 = _mm_load_ps(right[3] + frame);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128 lefts[4] = {l0, l1, l2, l3};
        const __m128 rights[4] = {r0, r1, r2, r3};
        for(int k = 0; k < 4; ++k)
        {
            output->frames[frame + k].left = Select(activeMask, gainLeft * FloatVectorBase(lefts[k]), zero);
            output->frames[frame + k].right = Select(stereoMask, gainRight * FloatVectorBase(rights[k]), zero);
        }
    }
}

} // namespace Orvane
