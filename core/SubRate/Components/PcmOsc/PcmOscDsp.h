#pragma once
#include "SubRate/Components/PcmOsc/MuLawDecompressorDsp.h"
#include "SubRate/Components/PcmOsc/PcmOscAudioRateParams.h"
#include "Util/BoolVectorBase.h"
#include "Util/FloatVectorBase.h"
#include "Util/IntVectorBase.h"
#include "Util/StereoAudioSignal.h"
#include <cstdint>

namespace Orvane
{

/** Renders sampled PCM for four voices at once, one voice per lane, in blocks of 64 stereo frames at the engine rate.
    It reads 16-bit PCM or compressed 8-bit data (decoded per block), moves a Q26 read position by a per-lane
    increment, loops, interpolates (8-tap table or linear) and applies the lane's gains. Everything per note arrives
    in a PcmOscAudioRateParams block that the caller owns.
    A block is worked out in three passes: the positions of all four lanes, one vector lane per voice; then per lane
    the frames the block reads, as floats (converted once where the whole block reads one short stretch of memory;
    the table interpolation reads a long stretch straight as 16-bit words); then the interpolation and gains, whose
    results land one vector lane per voice.
    One thread (the audio thread) calls Initialize and Process; the object takes no lock and never allocates.

    Input that would make it read outside the note's data is not played: a lane whose parameters are inconsistent
    (a sample shorter than the interpolator's reach, an end frame beyond the frames available, a loop that starts
    before the note's start or does not end at the end frame, an unknown sample size or channel mode) stays silent
    and does not advance. Increments are limited to 0 .. kMaxIncrement (16 source frames per output frame), also
    after the loop pitch factor, so a block never needs more decoded frames than its buffer holds. */
class PcmOscDsp
{
public:
    static constexpr int kNumLanes = 4;
    static constexpr int kBlockFrames = 64;
    static constexpr int kMaxTaps = 8;
    static constexpr int32_t kUnityIncrement = 1 << 26;
    static constexpr int32_t kMaxIncrement = 16 << 26;

    // 1 selects the 8-tap table interpolator; any other value the linear one.
    enum InterpolationType
    {
        kInterpolationLinear = 0,
        kInterpolationRW17 = 1,
    };

    // Each lane's frames for a block as floats, the left (or only played) channel in the first half and the right
    // channel of stereo data in the second: either the stretch of up to kSpanFrames frames that the block reads, or
    // per output frame a window of the kMaxTaps frames it reads.
    static constexpr int kSpanFrames = kMaxTaps * kBlockFrames;
    static constexpr int kSourceFloats = 2 * kSpanFrames;

    // Decoded 16-bit frames of one lane for the current block: at most 64 x 16 advanced frames plus the taps and
    // one more frame of look-ahead, two words each.
    static constexpr int kDecompressionBufferFrames = kBlockFrames * (kMaxIncrement / kUnityIncrement) + kMaxTaps + 1;
    struct DecompressionBuffer
    {
        alignas(16) int16_t words[2 * kDecompressionBufferFrames];
    };

    using OutputSignal = StereoAudioSignal<FloatVectorBase, kBlockFrames>;

    PcmOscDsp();

    // Starts a note on every lane in the mask whose sampleData is set. Lanes outside the mask keep playing.
    void Initialize(const PcmOscAudioRateParams& params, int interpolationType, BoolVectorBase laneMask);

    // Renders 64 frames for the lanes in the mask. Lanes whose sampleData is null, that were not started, or that
    // were started with another interpolation type count as outside the mask: they are written as 0 and do not
    // advance. After the block each rendered lane takes targetIncrement (setIncrementMask set) or adds its
    // increment slope.
    void Process(const PcmOscAudioRateParams& params, OutputSignal* output, int interpolationType,
                 BoolVectorBase laneMask);

    // Decodes, for each compressed lane in the mask, framesNeeded[lane] + taps + 1 frames from the lane's position
    // into its buffer; the decoder state advances by framesNeeded[lane] frames only. Called by Process.
    void DecompressPcm(const PcmOscAudioRateParams& params, DecompressionBuffer* buffers, const int32_t* framesNeeded,
                       int taps, BoolVectorBase laneMask);

    // Running increments (Q26) and the amount added to them after each block.
    IntVectorBase GetIncrement() const;
    IntVectorBase GetIncrementSlope() const;
    void SetIncrementSlope(IntVectorBase slope);
    void SetIncrementSlope(int lane, int32_t slope) { lanes[lane].incrementSlope = slope; }

    // The table interpolation runs eight floats wide (AVX2 with FMA) where the processor has them, four wide
    // (SSE4.1) otherwise; both stay within a few float roundings of the plain sums. UseAvx2 chooses the path (tests
    // run both); asking for AVX2 where the processor lacks it keeps SSE4.1. True when AVX2 is now in use.
    bool UseAvx2(bool on);
    bool UsesAvx2() const { return avx2; }

    bool IsLanePlaying(int lane) const { return lanes[lane].playing; }
    int64_t GetPosition(int lane) const { return lanes[lane].position; }
    uint32_t GetFraction(int lane) const { return lanes[lane].fraction; }
    int64_t GetFramesPlayed(int lane) const { return lanes[lane].framesPlayed; }

private:
    enum class Layout
    {
        Mono,        // one word per frame
        Stereo,      // two words per frame, both played
        SelectFirst, // two words per frame, the first played
        SelectSecond // two words per frame, the second played
    };

    struct LaneState
    {
        // Snapshot of the note's layout, checked at Initialize.
        const uint8_t* data = nullptr;
        const uint8_t* ring = nullptr;
        int64_t directFrames = 0;
        int32_t endFrame = 0;
        int32_t loopStart = 0;
        int32_t loopLength = 0;
        int interpolationType = 0;
        int taps = 1;
        int readFrames = 2; // frames the interpolator reads from the current one
        int rawStride = 2;  // bytes per stored frame
        int decodedStride = 4;
        Layout layout = Layout::Mono;
        bool playing = false;
        bool compressed = false;
        bool oneShot = false;
        bool loops = false; // not one-shot and a loop length
        bool wraps = false; // loops without a streaming buffer: the position jumps back

        int64_t position = 0;
        uint32_t fraction = 0;
        int64_t framesPlayed = 0;
        int32_t increment = 0;
        int32_t incrementSlope = 0;

        alignas(16) uint8_t preRoll[64] = {};
        alignas(16) uint8_t tail[64] = {};
    };

    // Where each lane is before each output frame of a block: its offset from the position at the block start,
    // its fraction and the whole frames it has advanced so far (its index into the decoded frames; the offset
    // itself unless it wrapped). Filled by StepBlock.
    struct BlockSteps
    {
        alignas(16) int32_t offset[kBlockFrames][kNumLanes] = {};
        alignas(16) int32_t fraction[kBlockFrames][kNumLanes] = {};
        alignas(16) int32_t wrappedAdvance[kBlockFrames][kNumLanes] = {}; // the advance where lanes may wrap
        bool stepsVary = false;                          // a lane may cross its loop start or wrap in this block
        alignas(16) int32_t endOffset[kNumLanes] = {};   // after the block
        alignas(16) int32_t endFraction[kNumLanes] = {}; // after the block
        alignas(16) int32_t advanced[kNumLanes] = {};    // whole frames over the block
        int wrappedLanes = 0;                            // bit per lane: the position jumped back at the loop end

        const int32_t (*FramesAdvanced() const)[kNumLanes] { return stepsVary ? wrappedAdvance : offset; }
    };

    // Where a lane's frames lie in a block: frame f reads from base + offsets[4 f] x frameBytes, or, with no base,
    // where the address rule puts it.
    struct LaneStretch
    {
        const uint8_t* base;
        int frameBytes;
        const int32_t* offsets; // the lane's column of BlockSteps::offset or FramesAdvanced()
    };

    static bool CheckLane(const PcmOscAudioRateParams& params, int lane, int taps);
    void InitializeLane(const PcmOscAudioRateParams& params, int lane, int interpolationType);
    const uint8_t* FrameAddress(const LaneState& lane, int64_t frame) const;
    const uint8_t* TapsAddress(const LaneState& lane, int64_t frame, uint8_t* scratch) const;
    void StepBlock(const PcmOscAudioRateParams& params, const bool* active);
    LaneStretch FindStretch(int lane) const;
    static int LayoutOf(const LaneState& lane);
    enum class SourceKind
    {
        Stretch, // floats read at the whole frames advanced
        Words,   // the stored (or decoded) 16-bit frames read straight at the whole frames advanced
        Windows, // one window of floats per output frame
        Silence  // zeros, read at 0
    };
    // Stretches that advance more than this many frames in a block are read as words by the table interpolation.
    static constexpr int kWordsAbove = 4 * kBlockFrames;
    SourceKind PrepareSource(int lane, bool words);

    LaneState lanes[kNumLanes];
    MuLawDecompressorDsp decoders[kNumLanes];
    DecompressionBuffer decompressionBuffers[kNumLanes];
    BlockSteps steps;

    struct alignas(16) LaneSource
    {
        float values[kSourceFloats] = {}; // only ever holds sample values, so whatever a lane reads is finite
    };
    LaneSource sources[kNumLanes];
    const uint8_t* sourceBase[kNumLanes] = {}; // each lane's source (PrepareSource), or silence
    int tapFormat[kNumLanes] = {};             // how the lane's taps are stored there
    bool avx2 = false;
};

} // namespace Orvane
