#pragma once
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"

#include <memory>

namespace Orvane
{
class ModulationIntensityParameterDescriptor;

/** An int parameter that selects a child of another object, the group, by its index. The index is its own
    descriptor: its range follows the number of the group's children, and its value follows the selected child when
    children are added, removed or rearranged. NullableObjectIndex adds -1 ("None"); DynamicallyNullableObjectIndex
    allows -1 only while the group has no children.
    Threads: as IntParameter; the group's notifications arrive on the control thread that changes the group. */
class ObjectIndex : public IntParameter, public IntParameterDescriptor, public Object::Listener
{
public:
    /** Value 0, enabled; listens to the group when there is one. */
    ObjectIndex(const char* name, Object* groupObject);
    ~ObjectIndex() override;

    /** Listens to another group (nothing for the same one), then GroupObjectChanged(). */
    void SetGroupObject(Object* group);
    Object* GetGroupObject() const { return groupObject; }
    /** Creates (or replaces) the modulation-intensity descriptor, so that the index may be modulated. */
    void EnableModulation();

    // The descriptor part.
    bool CanModulate() const override;
    const ParameterDescriptor* GetModulationIntensityDescriptor() const override;
    int GetMinValue() const override;   // 0
    int GetMaxValue() const override;   // children - 1, at least the minimum; the minimum without group
    bool ShouldSmooth() const override; // false
    /** A decimal integer ("," as thousands separator), not clipped; the minimum when the text does not parse. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    std::string ConvertValueToText(const ParameterValue& value) const override;

    // The group's notifications.
    void ObjectDeleted(Object* object) override;
    void ChildAdded(Object* parent, int firstIndex, int count) override;
    void ChildRemoved(Object* parent, int firstIndex, int count) override;
    void ChildRearranged(Object* parent, const std::vector<int>& order) override;
    /** Called after SetGroupObject stored a new group; nothing here. */
    virtual void GroupObjectChanged();

    using IntParameter::GetName;

protected:
    /** Tells the descriptor's listeners that the range changed and makes the modulations follow it. */
    void HandleRangeChanged();
    /** The value set again (Internal), so that it is clipped to the current range. */
    void ClipCurrentValue();

private:
    void ReassignModulations(); // the modulations re-read the intensity descriptor and re-normalise

    Object* groupObject = nullptr;
    std::unique_ptr<ModulationIntensityParameterDescriptor> modulationIntensityDescriptor;
};

/** An object index that may also be -1, shown as "None"; it starts at -1. */
class NullableObjectIndex : public ObjectIndex
{
public:
    NullableObjectIndex(const char* name, Object* groupObject);

    int GetMinValue() const override; // -1
    std::string ConvertValueToText(const ParameterValue& value) const override;
};

/** A nullable index that allows -1 only while the group has no children: removing the last child selects "None",
    adding a child to an empty group selects the first. */
class DynamicallyNullableObjectIndex : public NullableObjectIndex
{
public:
    DynamicallyNullableObjectIndex(const char* name, Object* groupObject);

    int GetMinValue() const override; // -1 while null is allowed, else 0
    void ChildAdded(Object* parent, int firstIndex, int count) override;
    void ChildRemoved(Object* parent, int firstIndex, int count) override;
    void GroupObjectChanged() override;

    bool IsNullAllowed() const { return nullAllowed; }

private:
    void UpdateNullAllowed();

    bool nullAllowed = true;
};
} // namespace Orvane
