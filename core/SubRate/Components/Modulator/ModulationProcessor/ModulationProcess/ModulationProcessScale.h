#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.pb.h"

namespace Orvane
{
/** The scale process (slot type 3), stored as ModulationProcessScale; its parameters are still to come. */
class ModulationProcessScale
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessScale, ModulationProcessBase, false>
{
public:
    ModulationProcessScale(ServerObject* owner, const char* name);
    ~ModulationProcessScale() override;

    void Store(VelkProtocolMessage::ModulationProcessScale& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessScale& message) override;

protected:
    ServerObject* owner; // the slot, in whose modulation context the process's sources are found
};
} // namespace Orvane
