/*
 * Defines the channel names and the three descriptors that describe the test signal generator's
 * frequency, level and channel.
 */
#include "Engine/TestSignalGeneratorDescriptors.h"

namespace Orvane
{
namespace TestSignalGeneratorDescriptors
{
// Settings store the index, so reordering changes their meaning: a stored 1 reads "Left".
const char* const ChannelSelectNames[3] = {"Stereo", "Left", "Right"};

FrequencyParameterDescriptor ParamDescFrequency("Test Signal Generator Frequency", 10.0f, 24000.0f, false, false, true);
MinusInfinityGainDecibelParameterDescriptor LevelParamDescriptor("Test Signal Generator Level", 0.0f, true);
FixedStringListParameterDescriptor ParamDescChannelSelect("Test Signal Generator Channel Select", ChannelSelectNames, 3,
                                                          nullptr, false, 0);
} // namespace TestSignalGeneratorDescriptors
} // namespace Orvane
