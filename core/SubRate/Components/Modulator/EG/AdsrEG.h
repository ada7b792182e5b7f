#pragma once
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** An ADSR envelope as a modulator slot builds it, in its least form: names, outputs, category and the base block.
    Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class AdsrEG : public ModulatorBase
{
public:
    AdsrEG(ServerObject* owner, int subRateModulo, bool voiceModulator, const char* typeName,
           bool offerTriggerAtNoteOn);
    ~AdsrEG() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::ADSR& message) const;
    void Recall(const VelkProtocolMessage::ADSR& message);

private:
    const char* typeName; // static text
};
} // namespace Orvane
