/*
 * Computes the pitch of four voice lanes at a time, in semitones, together with its slope.
 * ProcessSubRate sums key pitch and key offset, CalculateModulatedPitch layers tuning, random,
 * LFO, EG and bend on top and hands the sum to the base class, and ApplyRSGPitchOffset adds the
 * step offset last. They share the params block: the pitch is stored there for active lanes and
 * read back by the step offset stage, so that stage has to follow the store. One variation factor
 * per lane scales the random, routing, bend and step parts.
 */
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "Engine/Engine.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Components/PitchMod/PitchModParamDescriptors.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Voice.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
// A lane counts as selected when its mask integer is not zero.
BoolVectorBase PitchLaneMask(IntVectorBase mask)
{
    return mask != IntVectorBase(0);
}
} // namespace

VoicePitchMod::VoicePitchMod(ServerObject* parent, float maxPitch) : PitchModBase("Pitch", maxPitch)
{
    if(parent != nullptr)
    {
        Object* self = this;
        parent->AddChildObjects(&self, 1, -1);
    }
    RegisterParameter(mSlope, "Slope", &SlopeParameterDescriptor::Instance, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mPitchBendRangeUp, "Pitch Bend Up", &PitchBendRangeSemitonesParameterDescriptor::Instance,
                      ParameterValue::Int32(0), Enabled);
    RegisterParameter(mPitchBendRangeDown, "Pitch Bend Down", &PitchBendRangeSemitonesParameterDescriptor::Instance,
                      ParameterValue::Int32(0), Enabled);
    // Routings of the tune that are not children of it: the tune's own modulations stay its user routings.
    mTuneLfoModulation = std::make_unique<Modulation>("Tune LFO Modulation", &mTune);
    mTuneEgModulation = std::make_unique<Modulation>("Tune EG Modulation", &mTune);
}

VoicePitchMod::~VoicePitchMod()
{
    PrepareForDestruction();
    // Leaves the parent's child list before the members go, so that the parent keeps no pointer to
    // a destroyed object.
    if(Object* parent = GetParentObject())
    {
        const int index = parent->GetIndexOfChildObject(this);
        if(index >= 0)
            parent->RemoveChildObject(index, 1, false);
    }
}

FloatVectorBase VoicePitchMod::GetRandomPitch(const ModulationSourceData* voiceVector, FloatVectorBase variation) const
{
    const VoiceModifiers* voiceModifiers = voiceVector != nullptr ? voiceVector->GetVoiceModifiers() : nullptr;
    if(voiceModifiers == nullptr || voiceModifiers->mRandomPitchCents == 0)
        return FloatVectorBase();
    const VoiceModifiers& modifiers = *voiceModifiers;
    // x = 9 s; the last segment is taken from its start so that s = 1 reads the last entry and nothing beyond.
    const float x = 9.0f * std::min(std::max(modifiers.mRandomPitchPosition, 0.0f), 1.0f);
    // A position of 0.5 gives x = 4.5, so j = 4 and f = 0.5, halfway between entries 4 and 5; a
    // position of 1 gives j = 8 and f = 1, which is entry 9.
    const int j = std::min((int) x, kRandomPitchTableSize - 2);
    const float f = x - (float) j;
    std::array<float, 4> c{};
    for(int lane = 0; lane < 4; ++lane)
    {
        const Voice* voice = voiceVector->GetSoundingVoice(lane);
        // A lane with no voice or no table keeps its 0 and so gets no random pitch.
        const int16_t* table = voice != nullptr ? voice->mRandomPitchTable : nullptr;
        if(table == nullptr)
            continue;
        c[(size_t) lane] = ((float) table[j] + (float) (table[j + 1] - table[j]) * f) / 16384.0f;
    }
    // Cents to semitones: 50 cents, a table value of 8192 and a variation of 1 give 50 * 0.5 / 100
    // = 0.25.
    return FloatVectorBase((float) modifiers.mRandomPitchCents) * (FloatVectorBase::Load(c.data()) * variation) /
           FloatVectorBase(100.0f);
}

ModulationValue<FloatVectorBase> VoicePitchMod::CalculateModulatedPitch(const ModulationSourceData* voiceVector,
                                                                        const VoicePitchModSubRateParams* params,
                                                                        ModulationValue<FloatVectorBase> value) const
{
    // A missing engine or track adds 0.
    const Engine* engine = voiceVector != nullptr ? voiceVector->GetEngine() : nullptr;
    const float m = engine != nullptr ? engine->GetSystemPreferences().GetMasterTune() : 0.0f;
    const SoundingInstrumentTrackData* trackData =
        voiceVector != nullptr ? voiceVector->GetSoundingInstrumentTrackData() : nullptr;
    const float t = trackData != nullptr ? trackData->mPitch : 0.0f;

    const FloatVectorBase variationRandom = FloatVectorBase::Load(params->mVariationRandom.data());
    const FloatVectorBase w = GetTuneModulationIntensityVariationFactor(voiceVector, variationRandom);
    const FloatVectorBase random = GetRandomPitch(voiceVector, w);

    // Master tune and track pitch move all lanes alike and bypass w.
    FloatVectorBase pitch = random + (value.value + FloatVectorBase(m + t));
    FloatVectorBase slope = value.second;

    // Both routings are made together in the constructor, so this one test covers the EG as well.
    if(mTuneLfoModulation != nullptr)
    {
        // Turns routing values into semitones: a magnitude of 2400 cents makes a value of 0.5
        // worth 12. The slopes take the same factor to stay in step with the pitch.
        const FloatVectorBase fullScale(
            (float) PitchModParamDescriptors::ParamDescTune.GetModulationIntensity()->GetMagnitude() * 0.01f);
        const ModulationValue<FloatVectorBase> lfo = mTuneLfoModulation->CalculateImplValue(&mTune, voiceVector, w);
        pitch += lfo.value * fullScale;
        slope += lfo.second * fullScale;
        const ModulationValue<FloatVectorBase> eg = mTuneEgModulation->CalculateImplValue(&mTune, voiceVector, w);
        pitch += eg.value * fullScale;
        slope += eg.second * fullScale;

        const float bend = voiceVector != nullptr ? voiceVector->GetChannelValues().pitchBend : 0.0f;
        // The down range carries its own sign, so it is negated here: with -12 stored, a bend of
        // -0.5 gives -0.5 * 12 = -6 semitones.
        const float range =
            bend >= 0.0f ? (float) mPitchBendRangeUp.GetRawValue() : -(float) mPitchBendRangeDown.GetRawValue();
        pitch += w * FloatVectorBase(bend * range);
    }
    return PitchModBase::CalculateModulatedPitch(voiceVector, variationRandom, {pitch, slope});
}

FloatVectorBase VoicePitchMod::ProcessSubRate(const ModulationSourceData* voiceVector,
                                              VoicePitchModSubRateParams* params, IntVectorBase activeMask) const
{
    const FloatVectorBase value =
        FloatVectorBase::Load(params->mKeyPitch.data()) + FloatVectorBase::Load(params->mKeyPitchOffset.data());
    const FloatVectorBase pending = FloatVectorBase::Load(params->mPendingPitchSlope.data());
    const ModulationValue<FloatVectorBase> modulated = CalculateModulatedPitch(voiceVector, params, {value, pending});

    const BoolVectorBase active = PitchLaneMask(activeMask);
    // All four lanes were calculated; the inactive ones keep what was stored before.
    Select(active, modulated.value, FloatVectorBase::Load(params->mModulatedPitch.data()))
        .Store(params->mModulatedPitch.data());
    Select(active, modulated.second, FloatVectorBase::Load(params->mModulatedPitchSlope.data()))
        .Store(params->mModulatedPitchSlope.data());
    Select(active, FloatVectorBase(), pending).Store(params->mPendingPitchSlope.data());
    return ApplyRSGPitchOffset(voiceVector, params, activeMask);
}

// Works on the stored pitch and writes it back, so each call adds the offset again: call it once
// after each new pitch. Lanes outside mask are returned unchanged.
FloatVectorBase VoicePitchMod::ApplyRSGPitchOffset(const ModulationSourceData* voiceVector,
                                                   VoicePitchModSubRateParams* params, IntVectorBase mask) const
{
    const FloatVectorBase w =
        GetTuneModulationIntensityVariationFactor(voiceVector, FloatVectorBase::Load(params->mVariationRandom.data()));
    const FloatVectorBase pitch = FloatVectorBase::Load(params->mModulatedPitch.data());
    const FloatVectorBase offset = w * FloatVectorBase::Load(params->mRsgPitchOffset.data());
    const FloatVectorBase result = Select(PitchLaneMask(mask), pitch + offset, pitch);
    result.Store(params->mModulatedPitch.data());
    return result;
}
} // namespace Orvane
