#pragma once
#include "Object/ServerObject.h"

namespace Orvane
{
class Modulation;
class ModulationContext;
class ModulationSourceSelector;

/** The modulation matrix of a modulation context: routings and the source selectors of modulation processes
    register with it. So far it only accepts the registrations; its rows come with the editing of routing targets.
    Threads: control threads. */
class ModulationMatrix : public ServerObject
{
public:
    explicit ModulationMatrix(const char* name);
    ~ModulationMatrix() override;

    bool RegisterModulation(Modulation* modulation);                                             // true
    bool RegisterSourceSelector(ModulationSourceSelector* selector, ModulationContext* context); // true
};
} // namespace Orvane
