#pragma once
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOwner.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** A modulation processor as a modulator slot builds it, in its least form: names, outputs, category and the base
   block. Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class ModulationProcessor : public ModulatorBase, public ModulationProcessOwner
{
public:
    ModulationProcessor(ServerObject* owner, int subRateModulo);
    ~ModulationProcessor() override;

    const char* GetModulatorTypeName() const override;
    const char* GetAbbreviatedModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;
    int GetSubRateModulo() const override { return ModulatorBase::GetSubRateModulo(); }

    void Store(VelkProtocolMessage::ModulationProcessor& message) const;
    void Recall(const VelkProtocolMessage::ModulationProcessor& message);
};
} // namespace Orvane
