#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.pb.h"

namespace Orvane
{
/** The shape process (slot type 4), stored as ModulationProcessShape; its parameters are still to come. */
class ModulationProcessShape
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessShape, ModulationProcessBase, false>
{
public:
    ModulationProcessShape(const char* name);
    ~ModulationProcessShape() override;

    void Store(VelkProtocolMessage::ModulationProcessShape& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessShape& message) override;
};
} // namespace Orvane
