#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.pb.h"

namespace Orvane
{
/** The quantize process (slot type 7), stored as ModulationProcessQuantize; its parameters are still to come. */
class ModulationProcessQuantize
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessQuantize, ModulationProcessBase, false>
{
public:
    ModulationProcessQuantize(const char* name);
    ~ModulationProcessQuantize() override;

    void Store(VelkProtocolMessage::ModulationProcessQuantize& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessQuantize& message) override;
};
} // namespace Orvane
