#pragma once
#include "SubRate/Components/PcmOsc/MuLawDecompressorDsp.h"
#include <cstdint>

namespace Orvane
{
class StreamingBuffer;

/** What the PCM playback DSP needs to play one note on each of its four lanes. The caller owns and fills the block;
    the DSP only reads it. Positions and lengths are in sample frames from the frame `sampleData` points at (the
    note's start frame). Written and read on the audio thread (the caller writes between DSP calls). */
struct PcmOscAudioRateParams
{
    static constexpr int kNumLanes = 4;

    // Compressed data: the predictor coefficients, then the starting history (16-bit values), per channel.
    struct MuLawLaneParams
    {
        MuLawDecompressorParams coefficients;
        int16_t y1[2];
        int16_t y2[2];
    };

    MuLawLaneParams muLawParams[kNumLanes] = {};
    const void* sampleData[kNumLanes] = {};  // the note's start frame; null: the lane is unused
    int32_t framesAvailable[kNumLanes] = {}; // frames readable directly from sampleData
    int32_t loopStartFrame[kNumLanes] = {};
    int32_t endFrame[kNumLanes] = {};                    // last frame played
    int32_t loopLengthFrames[kNumLanes] = {};            // endFrame - loopStartFrame + 1 when looping, else 0
    alignas(16) int32_t targetIncrement[kNumLanes] = {}; // Q26: 1 << 26 plays at the recorded rate
    alignas(16) int32_t initialIncrement[kNumLanes] = {};
    // All ones: take targetIncrement after the block. The sub-rate oscillator writes it as mIncrementUpdateMask().
    alignas(16) int32_t setIncrementMask[kNumLanes] = {};
    alignas(16) float loopPitchFactor[kNumLanes] = {1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) float gainLeft[kNumLanes] = {};
    alignas(16) float gainRight[kNumLanes] = {};
    int32_t bytesPerSample[kNumLanes] = {};           // 2 for 16-bit PCM, 1 for compressed data
    int32_t channelSelect[kNumLanes] = {};            // 0 as it is; 1 left only, 2 right only of a stereo source
    StreamingBuffer* streamingBuffer[kNumLanes] = {}; // null for data held wholly in memory
    uint8_t oneShot[kNumLanes] = {};
    uint8_t compressed[kNumLanes] = {};
    uint8_t stereo[kNumLanes] = {}; // two interleaved channels, both played

    // setIncrementMask under the name the sub-rate oscillator writes it by.
    constexpr int32_t (&mIncrementUpdateMask())[kNumLanes] { return setIncrementMask; }
    constexpr const int32_t (&mIncrementUpdateMask() const)[kNumLanes] { return setIncrementMask; }
};

} // namespace Orvane
