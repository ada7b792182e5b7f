/*
 * Gives effects their common parameters and default behaviour. The constructor copies the slot's
 * configuration and puts the requested parameters into the object tree, and the destructor takes
 * them out again. In between, the configuration answers for the engine context and for the
 * algorithm's category and name. The sub-rate hooks defined here do nothing or pass on to a
 * sibling, so an algorithm's effect overrides just the ones it needs.
 */
#include "SubRate/Fx/EffectBase.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/WetDryPercentParameterDescriptor.h"
#include "SubRate/Fx/EffectAlgorithmBase.h"
#include "SubRate/Fx/EffectBaseAudioRateParams.h"

#include "Storage/ObjectInfo.pb.h"

namespace Orvane
{
EffectBase::EffectBase(const EffectSlotConfiguration& configuration, WetDryParamType wetDryType, int wetDryDefault,
                       FeatureFlags features)
    : ServerObject(""), mConfiguration(configuration)
{
    // Unregistered, the flag still answers: an effect without "Enable" is on.
    mEnable.InitializeValue("Effect Enable (unused)", &BoolParameterDescriptor::NonModulatableInstance,
                            ParameterValue::Int32(1), Enabled);
    if((features & kFeatureEnable) != 0)
        RegisterParameter(mEnable, "Enable", &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(1),
                          Enabled);
    if((features & kFeatureWetDry) != 0)
    {
        // The type selects just the range; wetDryDefault is passed on as given and has to suit it.
        // Unlike mEnable, mWetDry gets no value in this constructor when its flag is missing, so
        // code must not count on wetDryDefault being there.
        const ParameterDescriptor* descriptor = wetDryType == WetDryBipolar
                                                    ? &WetDryPercentParameterDescriptor::BipolarInstance
                                                    : &WetDryPercentParameterDescriptor::UnipolarInstance;
        RegisterParameter(mWetDry, "Wet/Dry", descriptor, ParameterValue::Int32(wetDryDefault), Enabled);
    }
}

// The member parameters are destroyed after this body has run, so the tree has to let go of them
// here, while they still exist.
EffectBase::~EffectBase()
{
    // Every child is a member parameter: taken out of the tree, not deleted by it.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

Context* EffectBase::GetContext() const
{
    return mConfiguration.GetContext();
}

bool EffectBase::IsEffectEnabled() const
{
    return mEnable.GetRawValue() != 0;
}

void EffectBase::UpdateManagedObjectInfo(VelkProtocolMessage::ObjectInfo& info) const
{
    const EffectAlgorithmBase* algorithm = mConfiguration.mAlgorithm;
    if(algorithm == nullptr)
        return;
    // Without a category the name becomes the first entry added, so a reader can't tell the two
    // apart by position alone.
    if(const char* category = algorithm->GetEffectAlgorithmCategory())
        info.add_additional_type(category);
    if(const char* name = algorithm->GetEffectAlgorithmName())
        info.add_additional_type(name);
}

bool EffectBase::ProcessEnableParam(const ModulationChannelValues*)
{
    // A virtual call, so an override of IsEffectEnabled decides here too.
    return IsEffectEnabled();
}

void EffectBase::DoEnable() {}

void EffectBase::DoDisable() {}

void EffectBase::DoProcessSubRate(const ModulationChannelValues*, EffectBaseAudioRateParams*) {}

void EffectBase::DoProcessSubRate(const ModulationChannelValues* values, EffectBaseAudioRateParams* params,
                                  const EffectDspBase*)
{
    // Also virtual: an effect that overrides just the two-argument form is still reached by
    // callers that pass a DSP.
    DoProcessSubRate(values, params);
}

void EffectBase::UpdateWetDryCoeffsBypass(const ModulationChannelValues*, EffectBaseAudioRateParams* params)
{
    // Both pairs are written because a DSP may read either. 0x7FFFFFFF is the largest Q31 value, 1
    // - 2^-31, as 1.0 itself does not fit.
    params->mWetGainQ31 = 0;
    params->mDryGainQ31 = 0x7FFFFFFF;
    params->mWetGain = 0.0f;
    params->mDryGain = 1.0f;
}
} // namespace Orvane
