#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.pb.h"

namespace Orvane
{
/** The sum process (slot type 6), stored as ModulationProcessSum; its parameters are still to come. */
class ModulationProcessSum
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessSum, ModulationProcessBase, false>
{
public:
    ModulationProcessSum(ServerObject* owner, const char* name);
    ~ModulationProcessSum() override;

    void Store(VelkProtocolMessage::ModulationProcessSum& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessSum& message) override;

protected:
    ServerObject* owner; // the slot, in whose modulation context the process's sources are found
};
} // namespace Orvane
