#pragma once
#include "Parameter/ServerParameterDescriptor.h"

namespace Orvane
{
class ModulationContext;

/** The descriptor of the objects a routing of a modulation context may target. So far it only names its context;
    the choice of targets comes with the editing of routing targets. Immutable after construction; any thread. */
class ModulationTargetParameterDescriptor : public ServerParameterDescriptor
{
public:
    ModulationTargetParameterDescriptor(const char* name, ModulationContext* context);

    ParameterType GetParameterType() const override;                            // ObjectSelector
    ParameterValue ConvertTextToValue(const std::string& text) const override;  // Int64 0
    std::string ConvertValueToText(const ParameterValue& value) const override; // the empty text

    ModulationContext* GetModulationContext() const { return context; }

private:
    ModulationContext* context;
};
} // namespace Orvane
