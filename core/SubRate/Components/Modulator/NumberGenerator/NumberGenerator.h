#pragma once
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.pb.h"

namespace Orvane
{
/** A number generator as a modulator slot builds it, in its least form: names, outputs, category and the base block.
    Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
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
