/*
 * Hands the decibel range to the base that scales by 10, with the plus sign before positive values
 * fixed on; the converter and both flags pass through unchanged.
 */
#include "Parameter/Descriptors/GainDecibelParameterDescriptor.h"

namespace Orvane
{
GainDecibelParameterDescriptorBase::GainDecibelParameterDescriptorBase(const char* name, float minimumDecibels,
                                                                       float maximumDecibels,
                                                                       const ParameterTextConverter* text,
                                                                       bool canModulate, bool smooth)
    : ScaledValueParameterDescriptor<10>(name, minimumDecibels, maximumDecibels, true, text, canModulate, smooth)
{
}
} // namespace Orvane
