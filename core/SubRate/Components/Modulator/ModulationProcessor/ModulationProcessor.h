#pragma once
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOwner.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** The modulation processor modulator kind of a modulator slot, in its least form: its names, outputs and category, the
   base block, and its place in the ModulationProcessor message. Its parameters and processing come with the kind's own
   class. Threads: as ModulatorBase. */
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
