#pragma once

namespace Orvane
{

/** A block of stereo frames: per frame one left and one right value, where a value is a float or a four-lane vector
    with one lane per voice. A plain value type: any thread, no shared state. */
template <typename SampleType, int NumFrames>
struct StereoAudioSignal
{
    static constexpr int kNumFrames = NumFrames;

    struct Frame
    {
        SampleType left;
        SampleType right;
    };

    Frame frames[NumFrames];
};

} // namespace Orvane
