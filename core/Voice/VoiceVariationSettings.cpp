/*
 * Registers seven percentage parameters with their defaults on a server object, and has that
 * object prepare for destruction while the parameters still exist.
 */
#include "Voice/VoiceVariationSettings.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"

namespace Orvane
{
VoiceVariationSettings::VoiceVariationSettings() : ServerObject("Voice Variation")
{
    // The registrations share this one descriptor, so they differ only in name and default.
    const ParameterDescriptor* percent = &PercentParameterDescriptor::UnsignedInstance;
    RegisterParameter(mMaster, "Master", percent, ParameterValue::Int32(50), Enabled);
    RegisterParameter(mPitch, "Pitch", percent, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mFilter, "Filter", percent, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mOscillator, "Oscillator", percent, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mEnvelope, "Envelope", percent, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mLfo, "LFO", percent, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mPortamento, "Portamento", percent, ParameterValue::Int32(100), Enabled);
}

VoiceVariationSettings::~VoiceVariationSettings()
{
    // Has to run in this body: the parameter members are destroyed right after it, before the base
    // class destructor.
    PrepareForDestruction();
}
} // namespace Orvane
