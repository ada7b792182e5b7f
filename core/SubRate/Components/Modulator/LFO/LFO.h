#pragma once
#include "SubRate/Components/Modulator/LFO/LFO.pb.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** The low-frequency oscillator modulator kind of a modulator slot, in its least form: its names, outputs and category,
   the base block, and its place in the LFO message. Its parameters and processing come with the kind's own class.
    Threads: as ModulatorBase. */
class LFO : public ModulatorBase
{
public:
    LFO(ServerObject* owner, int subRateModulo, bool voiceModulator);
    ~LFO() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::LFO& message) const;
    void Recall(const VelkProtocolMessage::LFO& message);
};
} // namespace Orvane
