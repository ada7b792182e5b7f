#pragma once
#include <atomic>

namespace Orvane::Common
{
/** The two-channel peak level (linear) written by the audio thread and read by the level meter; each value is
    written whole, but the two may come from different blocks. */
struct QuarvelVolumeData
{
    std::atomic<float> left{0.0f};
    std::atomic<float> right{0.0f};
};
} // namespace Orvane::Common
