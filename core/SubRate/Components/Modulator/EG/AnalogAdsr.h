#pragma once
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** The analog-style ADSR envelope modulator kind of a modulator slot, in its least form: its names, outputs and
   category, the base block, and its place in the ADSR message. Its parameters and processing come with the kind's own
   class. Threads: as ModulatorBase. */
class AnalogAdsr : public ModulatorBase
{
public:
    AnalogAdsr(ServerObject* owner, bool voiceModulator, const char* typeName, bool offerTriggerAtNoteOn);
    ~AnalogAdsr() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::ADSR& message) const;
    void Recall(const VelkProtocolMessage::ADSR& message);

private:
    const char* typeName; // static text
};
} // namespace Orvane
