/*
 * Builds a three-entry selector whose list index is translated to the schema's channel number by
 * one shared converter.
 */
#include "Parameter/Descriptors/AudioInputChannelSelectParameterDescriptor.h"

namespace Orvane
{
// Constant initialisation makes the table ready before descriptors built during dynamic
// initialisation can use it.
constinit const AudioInputChannelSelectParameterDescriptor::StorageConverter
    AudioInputChannelSelectParameterDescriptor::sStorageConverter;

AudioInputChannelSelectParameterDescriptor::AudioInputChannelSelectParameterDescriptor(const char* name,
                                                                                       const char* const* strings)
    : FixedStringListParameterDescriptor(name, strings, 3, &sStorageConverter, false, 0)
{
}
} // namespace Orvane
