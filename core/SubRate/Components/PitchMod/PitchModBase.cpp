/*
 * Adds octave, transpose and tune to an incoming pitch, four lanes at a time, and limits the sum.
 * The constructor registers the three parameters, and CalculateModulatedPitch reads them with the
 * modulation of the voice vector. The variation amount taken from the voice's settings scales a
 * random number per lane, which changes the depth of the tune modulation only.
 */
#include "SubRate/Components/PitchMod/PitchModBase.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Components/PitchMod/PitchModParamDescriptors.h"
#include "SubRate/Modulation/ChannelSourceData.h"
#include "Voice/VoiceVariationSettings.h"

namespace Orvane
{
PitchModBase::PitchModBase(const char* name, float maxPitch) : ServerObject(name), mMaxPitch(maxPitch)
{
    RegisterParameter(mOctave, "Octave", &PitchModParamDescriptors::ParamDescOctave, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mTranspose, "Transpose", &PitchModParamDescriptors::ParamDescTranspose, ParameterValue::Int32(0),
                      Enabled);
    RegisterParameter(mTune, "Tune", &PitchModParamDescriptors::ParamDescTune, ParameterValue::Int32(0), Enabled);
}

PitchModBase::~PitchModBase()
{
    // Called here because the parameter members are destroyed right after this body, before the
    // base destructor runs.
    PrepareForDestruction();
}

float PitchModBase::GetVariationAmount(const ModulationSourceData* voiceVector)
{
    const VoiceVariationSettings* settings =
        voiceVector != nullptr ? voiceVector->GetVoiceVariationSettings() : nullptr;
    if(settings == nullptr)
        return 0.0f;
    const ChannelSourceData channel(voiceVector->GetChannelValues());
    // One amount serves all four lanes; with both settings at 1 it is 0.04, so a random value of 1
    // gives a factor of 1.04.
    const float master = settings->GetMaster().GetValueWithModulationsNormalized(&channel, FloatVectorBase(1.0f))[0];
    const float pitch = settings->GetPitch().GetValueWithModulationsNormalized(&channel, FloatVectorBase(1.0f))[0];
    return master * pitch * 0.04f;
}

FloatVectorBase PitchModBase::GetTuneModulationIntensityVariationFactor(const ModulationSourceData* voiceVector,
                                                                        FloatVectorBase random)
{
    return FloatVectorBase(1.0f) + FloatVectorBase(GetVariationAmount(voiceVector)) * random;
}

ModulationValue<FloatVectorBase> PitchModBase::CalculateModulatedPitch(const ModulationSourceData* voiceVector,
                                                                       FloatVectorBase variationRandom,
                                                                       ModulationValue<FloatVectorBase> value) const
{
    const float k = GetVariationAmount(voiceVector);
    const IntVectorBase octave = mOctave.GetValueWithModulationsInteger(voiceVector);
    const IntVectorBase transpose = mTranspose.GetValueWithModulationsInteger(voiceVector);

    FloatVectorBase cents;
    // Without child objects the raw value is already in cents and the random value has no effect.
    if(mTune.GetNumChildObjects() > 0)
    {
        const FloatVectorBase depth = FloatVectorBase(1.0f) + variationRandom * FloatVectorBase(k);
        // The normalised result is a share of the magnitude: 0.5 with a magnitude of 1200 gives
        // 600 cents.
        cents = mTune.GetValueWithModulationsNormalized(voiceVector, depth) *
                FloatVectorBase((float) mTune.GetIntensityDescriptor()->GetMagnitude());
    }
    else
    {
        cents = FloatVectorBase((float) mTune.GetRawValue());
    }

    const FloatVectorBase semitones = FloatVectorBase::FromInt(octave * IntVectorBase(12) + transpose);
    // Octave 1, transpose -5, tune 50 and an incoming 60 give 0.5 + 7 + 60 = 67.5.
    const FloatVectorBase pitch = cents * FloatVectorBase(0.01f) + semitones + value.value;
    // The upper limit is applied last, so it wins if it lies below kMinPitch. The slope passes
    // through unchanged even where the pitch is held at a limit.
    return {Min(Max(pitch, FloatVectorBase(kMinPitch)), FloatVectorBase(mMaxPitch)), value.second};
}
} // namespace Orvane
