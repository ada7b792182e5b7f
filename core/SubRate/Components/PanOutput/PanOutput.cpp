/*
 * Registers the level, pan, mute and solo settings of an output as parameters, and the random-pan
 * switch only on request. Registration makes the switch a child of this object, and HasRandomPan
 * tests exactly that parent link, so Store and Recall follow the constructor's choice without a
 * separate flag. Changes to the switch come back through HandleChildValueChanged, which enables or
 * disables the pan parameter.
 */
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/PanParameterDescriptor.h"

namespace Orvane
{
MinusInfinityGainDecibelParameterDescriptor PanOutput::LevelParamDescriptor("PanOutput Level", 0.0f, true);

PanOutput::PanOutput(const char* name, bool withRandomPan)
    : StorableServerObject(name), mRandomPan("Pan random (unused)")
{
    // The raw value counts tenths of a decibel, so the initial 0 is 0.0 dB, the top of the range,
    // and not silence.
    RegisterParameter(mLevel, "Level", &LevelParamDescriptor, ParameterValue::Int32(0), Enabled);
    if(withRandomPan)
        RegisterParameter(mRandomPan, "Random Pan", &BoolParameterDescriptor::ModulatableInstance,
                          ParameterValue::Int32(0), Enabled);
    RegisterParameter(mPan, "Pan", &PanParameterDescriptor::Instance, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mMute, "Mute", &BoolParameterDescriptor::ModulatableInstance, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mSolo, "Solo", &BoolParameterDescriptor::NonModulatableInstance, ParameterValue::Int32(0),
                      Enabled);
    // An unregistered switch still exists as a member and can be reached through GetRandomPan, so
    // it is set to off and its own child objects are removed.
    if(!withRandomPan)
    {
        mRandomPan.SetValue(ParameterValue::Int32(0), Internal);
        if(const int count = mRandomPan.GetNumChildObjects(); count > 0)
            mRandomPan.DeleteChildObjects(0, count, Internal);
    }
}

PanOutput::~PanOutput()
{
    PrepareForDestruction();
}

void PanOutput::Store(VelkProtocolMessage::PanOutput& message) const
{
    mLevel.StoreParameter(message.mutable_level_db());
    mPan.StoreParameter(message.mutable_pan()->mutable_pan_signed_percent());
    mMute.StoreParameter(message.mutable_mute());
    mSolo.StoreParameter(message.mutable_solo());
    // Skipping this leaves the random field absent from the pan sub-message, which the pan
    // position above has already created.
    if(HasRandomPan())
        mRandomPan.StoreParameter(message.mutable_pan()->mutable_random());
}

void PanOutput::Recall(const VelkProtocolMessage::PanOutput& message)
{
    mLevel.RecallParameter(message.level_db());
    mPan.RecallParameter(message.pan().pan_signed_percent());
    mMute.RecallParameter(message.mute());
    mSolo.RecallParameter(message.solo());
    if(HasRandomPan())
        mRandomPan.RecallParameter(message.pan().random());
}

void PanOutput::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    // A raw value of 1 disables "Pan" and 0 enables it again. This is done before the base class
    // handles the change, so "Pan" is already in its new state by then.
    if(child == &mRandomPan)
        mPan.SetEnabled(mRandomPan.GetRawValue() == 0);
    StorableServerObject::HandleChildValueChanged(child, changeType);
}
} // namespace Orvane
