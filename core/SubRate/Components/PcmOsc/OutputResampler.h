#pragma once
#include <cstdint>
#include <smmintrin.h>

namespace Orvane
{

/** Converts the audition sampler's 48 kHz stream, rendered in sub-blocks of 64 frames, to the audio device's rate
    with a polyphase windowed-sinc filter (16 phases of 48 taps), keeps the frames that do not fit into the host's
    block for the next one, and follows the peak level of each output channel. At 48 kHz the stream passes through
    unchanged. Called on the audio thread only (prepare and process alike). */
class OutputResampler
{
public:
    static constexpr double kEngineRate = 48000.0;
    static constexpr int kSubBlockFrames = 64;
    static constexpr int kMaxFramesPerSubBlock = 256; // staging and leftover capacity
    static constexpr int kFilterLength = 768;         // 48 taps x 16 phases
    static constexpr int kHistoryLength = 836;
    // Device rates the buffers hold: above the maximum a sub-block would make more frames than the staging holds,
    // below the minimum the history would overflow before the filter can produce a frame.
    static constexpr double kMinDeviceRate = 1000.0;
    static constexpr double kMaxDeviceRate = 192000.0;

    OutputResampler();

    // Takes the device rate, recomputes the filter when the ratio changes, and resets the history, the positions
    // and the leftover frames. A rate outside kMinDeviceRate .. kMaxDeviceRate (or not a number) is refused: the
    // result is false, and until a good rate is prepared the resampler produces no frames (the caller plays
    // silence). A rate of 0 passes the stream through.
    bool Prepare(double deviceRate);
    bool IsPrepared() const { return prepared; }

    // Turns the 64 mixed frames of a sub-block into device-rate frames in the staging arrays; returns their number
    // (0 .. kMaxFramesPerSubBlock). A frame is made only once every mixed frame it weighs has arrived, so a frame
    // that needs the next sub-block's first frame comes with the next sub-block.
    int ProcessSubBlock(const float* left, const float* right);
    const float* GetStagedLeft() const { return stagedLeft; }
    const float* GetStagedRight() const { return stagedRight; }

    // Host block output. Channel 0 gets left, every further channel right. WriteLeftover writes the frames kept
    // from the previous block at the start of this one and returns how many it wrote. WriteStaged copies the staged
    // frames from frame `firstFrame` of the host block on, as many as fit in `numFrames`, keeps the rest as
    // leftover, and returns how many it wrote.
    int WriteLeftover(float* const* channels, int numChannels, int numFrames);
    int WriteStaged(int numStaged, float* const* channels, int numChannels, int firstFrame, int numFrames);
    int GetLeftoverCount() const { return leftoverCount; }

    // Peak follower over a written host block: per frame p = max(p x 0.999, |x|). With one channel both levels
    // follow it; with more than two channels the levels are left unchanged.
    static void FollowPeaks(float& leftPeak, float& rightPeak, const float* const* channels, int numChannels,
                            int numFrames);

    // The filter sums run eight floats wide (AVX2 with FMA) where the processor has them, four wide (SSE4.1)
    // otherwise; both stay within a few float roundings of the plain sums. UseAvx2 chooses the path (tests run
    // both); asking for AVX2 where the processor lacks it (CpuHasAvx2) keeps SSE4.1. True when AVX2 is now in use.
    bool UseAvx2(bool on);
    bool UsesAvx2() const { return avx2; }

    double GetDeviceRate() const { return deviceRate; }
    float GetRatio() const { return ratio; }    // output frames per input frame
    double GetStep() const { return step; }     // input frames per output frame
    double GetCutoff() const { return cutoff; } // Hz
    const float* GetWindow() const { return window; }
    const float* GetCoefficients() const { return coefficients; } // entry 16 x tap + phase

private:
    void ComputeFilter();
    void Reset();
    struct FramePlace;
    static FramePlace Place(double inputPosition);
    // Where the frames of a sub-block read: frame k's whole input frame, its phase and its blend toward the next
    // phase, and whether it needs the two plain sums instead (see FramePlace).
    struct FramePlaces
    {
        alignas(16) int32_t i0[kMaxFramesPerSubBlock + 4];
        alignas(16) int32_t phase[kMaxFramesPerSubBlock + 4];
        alignas(16) float blend[kMaxFramesPerSubBlock + 4];
        alignas(16) int32_t twoSums[kMaxFramesPerSubBlock + 4];
    };
    // Frames 0 .. count - 1 at first + k x step; true when any of them needs two sums.
    static bool PlaceFrames(double first, double step, int count, FramePlaces& places);
    void FilterFrame(int i0, int phase, float blend, __m128& left, __m128& right) const;
    [[gnu::target("avx2,fma")]] void FilterFrameAvx2(int i0, int phase, float blend, __m128& left, __m128& right) const;
    void FilterFrames(const FramePlaces& places, int count);
    [[gnu::target("avx2,fma")]] void FilterFramesAvx2(const FramePlaces& places, int count);
    void FilterFrameWithTwoSums(int i0, int i1, int m, double fraction, float& left, float& right) const;
    const float* History(int channel) const { return historyStore[channel] + historyStart; }
    float* History(int channel) { return historyStore[channel] + historyStart; }

    double deviceRate = kEngineRate;
    float ratio = 1.0f;
    double step = 1.0;
    double cutoff = 0.0;
    bool prepared = true;
    bool avx2 = false;

    // One output frame at phase p and fraction f reads history[i0 - 50 .. i0 + 1] (i0 its whole input frame) with
    // the weights kernelStart[p] + f x kernelSlope[p]: phase p's taps blended toward those of the next phase (one
    // frame later after phase 15), both in the history's order, zero where a phase has no tap. So both channels
    // share one blended kernel instead of taking two filter sums each. The AVX2 path reads 56 weights, the last four
    // zero (and so history[i0 + 2 .. i0 + 5], which the history holds).
    static constexpr int kKernelLength = 52;
    static constexpr int kKernelStorage = 56;
    // The history lives at historyStart within a longer store, so that the frames still needed move back to the front
    // only once the store is full rather than after every sub-block.
    static constexpr int kHistoryStorage = kHistoryLength + 16 * kSubBlockFrames;

    alignas(16) float window[kFilterLength];
    alignas(16) float coefficients[kFilterLength];
    alignas(32) float kernelStart[16][kKernelStorage];
    alignas(32) float kernelSlope[16][kKernelStorage];
    alignas(32) float historyStore[2][kHistoryStorage + 8];
    int historyStart = 0;
    int writePosition = 385;
    double readPosition = 0.0;

    alignas(16) float stagedLeft[kMaxFramesPerSubBlock];
    alignas(16) float stagedRight[kMaxFramesPerSubBlock];
    float leftover[2][kMaxFramesPerSubBlock];
    int leftoverRead = 0;
    int leftoverCount = 0;
};

} // namespace Orvane
