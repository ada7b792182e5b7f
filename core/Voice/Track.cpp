/*
 * Defines the parameter descriptors for tracks: integer ranges for the key and velocity fades and
 * a decibel range for the volume. They are namespace-scope objects, so static initialisers in
 * other translation units must not count on them being built yet.
 */
#include "Voice/Track.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"

namespace Orvane
{
IntegerParameterDescriptor ParamDescKeySlope("Key Fade Range", 0, 127,
                                             &IntegerNumberParameterTextConverter<false>::Instance,
                                             ParameterDescriptor::NumericInt, nullptr, false, false);
IntegerParameterDescriptor ParamDescVelocitySlope("Velocity Fade Range", 0, 126,
                                                  &IntegerNumberParameterTextConverter<false>::Instance,
                                                  ParameterDescriptor::NumericInt, nullptr, false, false);
MinusInfinityGainDecibelParameterDescriptor Track::TrackVolumeParamDescriptor("Track Volume", 6.0f, true);
} // namespace Orvane
