#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.pb.h"

namespace Orvane
{
/** The smooth process (slot type 5), stored as ModulationProcessSmooth; its parameters are still to come. */
class ModulationProcessSmooth
    : public StorableServerObject<VelkProtocolMessage::ModulationProcessSmooth, ModulationProcessBase, false>
{
public:
    ModulationProcessSmooth(int subRateModulo, const char* name);
    ~ModulationProcessSmooth() override;

    /** The modulo of the processor that owns the process: it runs once every that many sub-rate ticks. */
    int GetSubRateModulo() const { return subRateModulo; }

    void Store(VelkProtocolMessage::ModulationProcessSmooth& message) const override;
    void Recall(const VelkProtocolMessage::ModulationProcessSmooth& message) override;

private:
    int subRateModulo;
};
} // namespace Orvane
