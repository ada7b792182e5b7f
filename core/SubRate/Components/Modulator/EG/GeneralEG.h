#pragma once
#include "SubRate/Components/Modulator/EG/EG.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** A multi-stage envelope as a modulator slot builds it, in its least form: names, outputs, category and the base
   block. Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class GeneralEG : public ModulatorBase
{
public:
    GeneralEG(ServerObject* owner, int subRateModulo, bool voiceModulator, const char* typeName,
              bool offerTriggerAtNoteOn, bool offerLoop);
    ~GeneralEG() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::EG& message) const;
    void Recall(const VelkProtocolMessage::EG& message);

private:
    const char* typeName; // static text
};
} // namespace Orvane
