#pragma once
#include "Object/DynamicTypedObject.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/ValueParameters.h"

#include <string>

namespace Orvane
{
/** A type-switchable slot with a "Name" (registered before "Type") that follows the slot's type, through every
    type change and every recall that changes the type, until anything but that rule writes it (a user edit, a
    recall of a stored name, any other write); from then on the name stays for the life of the slot.

    Threads: as DynamicTypedObjectBase. */
template <class ObjectBase, class TypeT, class Action>
class NamedDynamicTypedObject : public DynamicTypedObject<ObjectBase, TypeT, Action>
{
    using Base = DynamicTypedObject<ObjectBase, TypeT, Action>;

public:
    using Base::Base;

    void InitializeType(const ParameterDescriptor* descriptor, TypeT type) override
    {
        this->RegisterParameter(mName, "Name", &NameStringParameterDescriptor::Instance,
                                ParameterValue::String("Unnamed"), ServerObject::Enabled);
        Base::InitializeType(descriptor, type);
        NotifyDefaultNameChanged();
    }

    /** The name the slot carries for its current type while its name was never set. */
    virtual std::string GetDefaultName() const { return "Object"; }

    /** Sets "Name" to the default name (change kind Internal) unless the name was set. */
    void NotifyDefaultNameChanged()
    {
        if(mNameSetByUser)
            return;
        mName.SetValue(ParameterValue::String(GetDefaultName()), Object::Internal);
        // The write above went through HandleChildValueChanged like any other.
        mNameSetByUser = false;
    }

    void HandleChildValueChanged(Object* child, Object::ChangeType changeType) override
    {
        Base::HandleChildValueChanged(child, changeType);
        if(child == &this->mType)
            NotifyDefaultNameChanged();
        else if(child == &mName)
            mNameSetByUser = true;
    }

    bool IsNameSetByUser() const { return mNameSetByUser; }

protected:
    StringParameter mName;
    bool mNameSetByUser = false;
};
} // namespace Orvane
