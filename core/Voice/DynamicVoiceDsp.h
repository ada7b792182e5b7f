#pragma once
#include <array>

namespace Orvane
{
/** The voice DSP of one voice vector as the sub-rate side reads it: the recent output peaks of its four lanes, by
    which the stealing estimate judges how loud a voice still is. Embedded in the vector; written by the audio side,
    read on the sub-rate thread. */
struct DynamicVoiceDsp
{
    static constexpr int kNumRecentPeakBlocks = 16;
    // One value per lane for each of the last 16 blocks.
    std::array<std::array<float, 4>, kNumRecentPeakBlocks> mRecentPeaks{};
};
} // namespace Orvane
