#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.pb.h"

namespace Orvane
{
/** The gate process (slot type 1), stored as ModulationProcessGate; its parameters are still to come. */
class ModulationProcessGate
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessGate, ModulationProcessBase, false>
{
public:
    ModulationProcessGate(ServerObject* owner, const char* name);
    ~ModulationProcessGate() override;

    void Store(VelkProtocolMessage::ModulationProcessGate& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessGate& message) override;

protected:
    ServerObject* owner; // the slot, in whose modulation context the process's sources are found
};
} // namespace Orvane
