#pragma once
#include "Parameter/ServerParameterDescriptor.h"

namespace Orvane
{
class ModulationContext;

/** The descriptor of the objects a routing of a modulation context may target: the value is the id of a parameter
    that can be modulated and lives in this context or in a context below it; its text is the parameter's readable
    location below the context's owner. Immutable after construction; any thread (lookups hold the current-object
    map's mutex only while they ask the object). */
class ModulationTargetParameterDescriptor : public ServerParameterDescriptor
{
public:
    ModulationTargetParameterDescriptor(const char* name, ModulationContext* context);

    /** An Int64 id of an existing modulatable object whose modulation context is this one or lies below it. */
    bool IsValidValue(const ParameterValue& value) const override;
    ParameterType GetParameterType() const override;                           // ObjectSelector
    ParameterValue ConvertTextToValue(const std::string& text) const override; // Int64 0
    /** The object's location relative to the context's owner; empty when the id names no object. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    int GetMaxTextLength() const override;                      // 256
    Object* GetAssociatedRootObject() const override;           // the context's owner object
    bool IsAssociatedLeafObject(Object* object) const override; // whether it can be modulated

    ModulationContext* GetModulationContext() const { return context; }

private:
    ModulationContext* context;
};
} // namespace Orvane
