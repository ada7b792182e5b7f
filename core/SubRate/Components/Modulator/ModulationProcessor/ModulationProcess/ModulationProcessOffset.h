#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.pb.h"

namespace Orvane
{
/** The offset process (slot type 2), stored as ModulationProcessOffset; its parameters are still to come. */
class ModulationProcessOffset
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessOffset, ModulationProcessBase, false>
{
public:
    ModulationProcessOffset(const char* name);
    ~ModulationProcessOffset() override;

    void Store(VelkProtocolMessage::ModulationProcessOffset& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessOffset& message) override;
};
} // namespace Orvane
