#pragma once
#include <cstdint>

namespace Orvane
{

/** Coefficients of the two-tap predictor of one voice lane: index 0 the left (or only) channel, 1 the right.
    A coefficient of 16384 weighs its history value by 1.0 (the prediction is doubled after the Q15 products). */
struct MuLawDecompressorParams
{
    int16_t coefficientA[2];
    int16_t coefficientB[2];
};

/** Decoder of compressed sample data: one signed byte per channel sample, a two-tap linear predictor whose residual
    is coded by a 256-entry mu-law table. It keeps its history between calls and knows the sample's loop, so that every
    pass through the loop starts from the history captured at the loop start.
    One decoder per playing voice lane; used by one thread (the audio thread) at a time. */
class MuLawDecompressorDsp
{
public:
    static constexpr int32_t kNoLoop = 2147483647; // loop end and length of a sample without loop

    // Residuals indexed by coded byte + 128.
    static const int32_t muLawTable32[256];

    MuLawDecompressorDsp();

    // Starts a note: y1 and y2 are the 16-bit starting values of each channel (index 0 left or mono, 1 right).
    // Without loop the decoder never reloads its history.
    void Reset(const int16_t y1[2], const int16_t y2[2]);
    // Tells the decoder the loop, in frames from the first frame it decodes: the loop starts at loopStart and
    // the frame after loopEnd - 1 is loopStart again. Precondition: 0 <= loopStart < loopEnd, loopLength > 0.
    void SetLoop(int32_t loopStart, int32_t loopEnd, int32_t loopLength);

    // `count` bytes of a mono stream into `count` samples (coefficients of channel 0).
    void DecompressMono(int16_t* output, const int8_t* input, int count, const MuLawDecompressorParams& params);
    // `count` interleaved byte pairs into `count` interleaved sample pairs.
    void DecompressStereo(int16_t* output, const int8_t* input, int count, const MuLawDecompressorParams& params);
    // One interleaved pair: the building block of DecompressStereo (no loop handling).
    static void DecompressStereoSample(MuLawDecompressorDsp& state, int16_t* output, const int8_t* input,
                                       const int16_t* coefficientsA, const int16_t* coefficientsB);

    int32_t GetY1(int channel) const { return y1[channel]; }
    int32_t GetY2(int channel) const { return y2[channel]; }
    int32_t GetFramesToLoopStart() const { return framesToLoopStart; }
    int32_t GetFramesToLoopEnd() const { return framesToLoopEnd; }
    int32_t GetLoopLength() const { return loopLength; }
    bool IsCapturingLoopStart() const { return captureLoopStart; }

private:
    // One sample of one channel; y1 and y2 hold the sample in their upper 16 bits.
    static int16_t DecodeSample(int32_t& y1, int32_t& y2, int8_t coded, int16_t a, int16_t b);
    template <int Channels>
    void Decompress(int16_t* output, const int8_t* input, int count, const MuLawDecompressorParams& params);
    template <int Channels>
    void DecodeFrames(int16_t* output, const int8_t* input, int count, const MuLawDecompressorParams& params);

    int32_t y1[2];
    int32_t y2[2];
    int32_t framesToLoopStart;
    int32_t framesToLoopEnd;
    int32_t loopLength;
    int32_t savedY1[2];
    int32_t savedY2[2];
    bool captureLoopStart;
};

} // namespace Orvane
