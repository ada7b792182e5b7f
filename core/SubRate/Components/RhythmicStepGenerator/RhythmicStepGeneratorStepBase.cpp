/*
 * Gives lane steps their shared probability parameter, 100 by default so that a new step always
 * plays, and offers derived steps a helper that clears a parameter's modulations.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"
#include "Parameter/Descriptors/PercentParameterDescriptor.h"

namespace Orvane
{
RhythmicStepGeneratorStepBase::RhythmicStepGeneratorStepBase(const char* name) : ServerObject(name)
{
    RegisterParameter(mProbability, "Probability", &PercentParameterDescriptor::UnsignedInstance,
                      ParameterValue::Int32(100), Enabled);
}

RhythmicStepGeneratorStepBase::~RhythmicStepGeneratorStepBase()
{
    // The probability is a member: out of the smoother and the edit queue before it goes.
    PrepareForDestruction();
}

int RhythmicStepGeneratorStepBase::GetProbability(const ModulationSourceData* data, int voice) const
{
    // The modulated result holds one value per voice of the vector; the mask keeps the index
    // within 0 to 3.
    return mProbability.GetValueWithModulationsInteger(data)[voice & 3];
}

void RhythmicStepGeneratorStepBase::RemoveModulations(IntParameter& parameter)
{
    // The modulations are the parameter's child objects; with none there is nothing to delete and
    // the call is skipped.
    if(const int count = parameter.GetNumChildObjects(); count > 0)
        parameter.DeleteChildObjects(0, count, Object::Internal);
}
} // namespace Orvane
