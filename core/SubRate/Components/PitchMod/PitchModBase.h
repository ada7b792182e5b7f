#pragma once
#include "Object/ServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "Util/FloatVectorBase.h"

#include <array>

namespace Orvane
{
class ModulationSourceData;

/** The per-voice-vector block of a pitch modulation; the derived block adds its fields. */
struct PitchModBaseSubRateParams
{
};

/** The pitch of a voice from its octave, transpose and tune parameters, for the four lanes of a voice vector at a
    time: pitch in float semitones (69 = A4), held between -59 and the owner's upper limit.

    Threads: constructed and edited on control threads; the pitch calculations run on the sub-rate thread, take no
    lock and do not allocate. */
class PitchModBase : public ServerObject
{
public:
    static constexpr float kMinPitch = -59.0f;

    /** Registers octave, transpose and tune (all 0) under "Octave", "Transpose" and "Tune". */
    PitchModBase(const char* name, float maxPitch);
    ~PitchModBase() override;

    /** (min(max(tune × 0.01 + octave × 12 + transpose + value, -59), max pitch), slope) lane by lane; a modulated
        tune moves with the voice variation of each lane. voiceVector may be null. */
    ModulationValue<FloatVectorBase> CalculateModulatedPitch(const ModulationSourceData* voiceVector,
                                                             FloatVectorBase variationRandom,
                                                             ModulationValue<FloatVectorBase> value) const;

    /** 1 + k × random in each lane, k = "Master" × "Pitch" × 0.04 of the voice vector's voice-variation settings
        (normalised, lane 0); exactly 1 without a voice vector or settings. */
    static FloatVectorBase GetTuneModulationIntensityVariationFactor(const ModulationSourceData* voiceVector,
                                                                     FloatVectorBase random);

    IntParameter& GetOctave() { return mOctave; }
    IntParameter& GetTranspose() { return mTranspose; }
    IntParameter& GetTune() { return mTune; }
    float GetMaxPitch() const { return mMaxPitch; }

protected:
    /** k of the variation factor; 0 without settings. */
    static float GetVariationAmount(const ModulationSourceData* voiceVector);

    IntParameter mOctave;
    IntParameter mTranspose;
    IntParameter mTune; // cents
    float mMaxPitch;
};
} // namespace Orvane
