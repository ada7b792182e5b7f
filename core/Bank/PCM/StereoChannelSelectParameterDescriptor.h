#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"

namespace Orvane
{
/** Which channels of a stereo sample play: 0 "Stereo" (both), 1 "Left", 2 "Right", stored as the index. Not
    modulatable. Immutable after construction; any thread. */
class StereoChannelSelectParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    StereoChannelSelectParameterDescriptor();

    static const char* const sChannelNames[3];
    static const StereoChannelSelectParameterDescriptor Instance;
};
} // namespace Orvane
