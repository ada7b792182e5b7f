#pragma once
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.pb.h"

namespace Orvane
{
/** The number generator modulator kind of a modulator slot, in its least form: its names, outputs and category, the
   base block, and its place in the NumberGenerator message. Its parameters and processing come with the kind's own
   class. Threads: as ModulatorBase. */
class NumberGenerator : public ModulatorBase
{
public:
    explicit NumberGenerator(ServerObject* owner);
    ~NumberGenerator() override;

    const char* GetModulatorTypeName() const override;
    const char* GetAbbreviatedModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::NumberGenerator& message) const;
    void Recall(const VelkProtocolMessage::NumberGenerator& message);
};
} // namespace Orvane
