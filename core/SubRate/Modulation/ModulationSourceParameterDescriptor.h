#pragma once
#include "Parameter/IntParameterDescriptor.h"
#include "SubRate/Modulation/ModulationSource.h"

#include <string>

namespace Orvane
{
class ModulationContext;

/** The descriptor of a modulation source selector: its values are the source identifiers of a modulation context
    and its parents, named by their sources ("Unused" for none), grouped for menus, and stored in the numbering of
    the ModulationSource message so that stored sounds do not depend on the engine's internal numbering. A change
    of the parent context's source list reaches this descriptor's listeners too.
    Threads: Initialize and destruction on a control thread; the rest on any thread. */
class ModulationSourceParameterDescriptor : public IntParameterDescriptor, public ParameterDescriptor::Listener
{
public:
    enum ValueGroupName : int
    {
        Main = 0,
        MacroModifiers = 1,
        Utility = 2,
        ControllerUnipolar = 3,
        ControllerBipolar = 4,
    };

    explicit ModulationSourceParameterDescriptor(const char* name);
    ~ModulationSourceParameterDescriptor() override;

    /** Stores the context and listens to its parent's source descriptor, when it has a parent. */
    void Initialize(ModulationContext* context);

    int GetMinValue() const override; // 0
    int GetMaxValue() const override; // the context's largest identifier
    bool IsValidValue(const ParameterValue& value) const override;
    ParameterType GetParameterType() const override; // StringList
    Object* GetModulationSourceObject(int sourceId) const override;
    std::string ConvertValueToText(const ParameterValue& value) const override;
    int GetMaxTextLength() const override; // 32
    int GetValueGroupForParameterValue(const ParameterValue& value) const override;
    int GetNumValueGroups() const override; // 5
    const char* GetValueGroupName(int index) const override;
    ParameterValue ConvertValueToStorage(const ParameterValue& value) const override;
    ParameterValue ConvertValueFromStorage(const ParameterValue& value) const override;

    /** Passes the parent's change on to this descriptor's listeners. */
    void ParameterDescriptorChanged(const ParameterDescriptor* descriptor) override;
    void ParameterDescriptorDeleted(const ParameterDescriptor* descriptor) override;

    ModulationContext* GetModulationContext() const { return context; }

    /** The stored type of an internal identifier (the output index is stored separately), and back. */
    static int ConvertIdToStoredType(int id);
    static int ConvertStoredTypeToId(int type);

protected:
    ModulationContext* context = nullptr;

private:
    const ParameterDescriptor* parentSourceDescriptor = nullptr;
};

/** A source descriptor limited to the sources of one category: 0 and the identifiers whose source has that category
    are valid. Its name is the source name, a blank and the category's name. */
class FilteredModulationSourceParameterDescriptor : public ModulationSourceParameterDescriptor
{
public:
    FilteredModulationSourceParameterDescriptor();

    void Initialize(const char* sourceName, ModulationContext* context, ModulationSourceCategory category);

    bool IsValidValue(const ParameterValue& value) const override;
    ModulationSourceCategory GetCategory() const { return category; }

private:
    ModulationSourceCategory category = ModulationSourceCategoryAll;
    std::string nameText;
};
} // namespace Orvane
