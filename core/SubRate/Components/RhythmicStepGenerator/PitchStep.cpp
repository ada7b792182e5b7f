/*
 * Holds the values of one pitch lane step and combines them into a single pitch. Transpose and
 * tune are read with their modulations for one voice and joined into Q16 semitones, the unit in
 * which the lane scales and quantises. Storing and recalling also cover the probability, which
 * belongs to the step base.
 */
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"
#include "Parameter/ParameterValue.h"
#include "SubRate/Components/RhythmicStepGenerator/StepTransitionTypeParameterDescriptor.h"

namespace Orvane
{
TransposeSemitonesParameterDescriptor sParamDescPitchLaneTranspose("Pitch Transpose", -24, 24);

PitchStep::PitchStep(const char* name) : StorableServerObject(name)
{
    RegisterParameter(mTranspose, "Transpose", &sParamDescPitchLaneTranspose, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mTune, "Tune", &PitchModParamDescriptors::ParamDescTune, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mStepTransitionType, "Step Transition Type",
                      &StepTransitionTypeParameterDescriptor::sParamDescStepTransitionType, ParameterValue::Int32(0),
                      Enabled);
}

PitchStep::~PitchStep()
{
    // Has to run before the parameter members are destroyed, which happens right after this body.
    PrepareForDestruction();
}

int PitchStep::GetTransposeWithModulations(const ModulationSourceData* data, int voice) const
{
    // The mask keeps the index within 0 to 3, so a voice number of 5 would read entry 1.
    return mTranspose.GetValueWithModulationsInteger(data)[voice & 3];
}

int PitchStep::GetTuneWithModulations(const ModulationSourceData* data, int voice) const
{
    return mTune.GetValueWithModulationsInteger(data)[voice & 3];
}

void PitchStep::Store(VelkProtocolMessage::PitchStep& message) const
{
    mTranspose.StoreParameter(message.mutable_transpose());
    mTune.StoreParameter(message.mutable_tune_cents());
    GetProbabilityParameter().StoreParameter(message.mutable_probability_unsigned_percent());
    mStepTransitionType.StoreParameter(message.mutable_step_transition_type());
}

void PitchStep::Recall(const VelkProtocolMessage::PitchStep& message)
{
    mTranspose.RecallParameter(message.transpose());
    mTune.RecallParameter(message.tune_cents());
    // Steps stored without the two fields below keep the values they already have, whereas
    // transpose and tune were overwritten above.
    if(&message == &VelkProtocolMessage::PitchStep::default_instance())
        return;
    if(message.has_probability_unsigned_percent())
        GetProbabilityParameter().RecallParameter(message.probability_unsigned_percent());
    if(message.has_step_transition_type())
        mStepTransitionType.RecallParameter(message.step_transition_type());
}

bool PitchStep::RecallDefaultSettings()
{
    // True means that stored defaults were applied; the built-in values below would overwrite
    // them.
    if(DoRecallDefaultSettings())
        return true;
    mTranspose.SetValue(ParameterValue::Int32(0), Internal);
    mTune.SetValue(ParameterValue::Int32(0), Internal);
    mStepTransitionType.SetValue(ParameterValue::Int32(0), Internal);
    // The one default here that is not 0, matching a probability in percent.
    GetProbabilityParameter().SetValue(ParameterValue::Int32(100), Internal);
    RemoveModulations(mTranspose);
    RemoveModulations(mTune);
    RemoveModulations(GetProbabilityParameter());
    return true;
}

float PitchStep::GetPitchQ16(const ModulationSourceData* data, int voice) const
{
    const int transpose = GetTransposeWithModulations(data, voice);
    const int cents = GetTuneWithModulations(data, voice);
    // A transpose of 2 and a tune of 10 cents give 131072 + 6553 = 137625; the cast cuts 6553.6
    // towards zero. A float holds whole numbers exactly up to 2^24, which is 256 semitones in Q16.
    return (float) (transpose * 65536 + (int) ((float) cents * 655.36f));
}
} // namespace Orvane
