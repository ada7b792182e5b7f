/*
 * Defines the shared descriptor for choosing the channels of a stereo sample: a fixed list of
 * three names whose order gives the stored index.
 */
#include "Bank/PCM/StereoChannelSelectParameterDescriptor.h"

namespace Orvane
{
const char* const StereoChannelSelectParameterDescriptor::sChannelNames[3] = {"Stereo", "Left", "Right"};

StereoChannelSelectParameterDescriptor::StereoChannelSelectParameterDescriptor()
    : FixedStringListParameterDescriptor("StereoChannelSelectParameterDescriptor", sChannelNames, 3, nullptr, false, 0)
{
}

const StereoChannelSelectParameterDescriptor StereoChannelSelectParameterDescriptor::Instance;
} // namespace Orvane
