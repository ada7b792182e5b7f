#pragma once
#include "SubRate/Components/Modulator/LFO/LFO.pb.h"
#include "SubRate/Components/Modulator/LFO/LfoWaveforms.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"

namespace Orvane
{
/** A low-frequency oscillator as a modulator slot builds it, in its least form: names, outputs, category and the base
   block. Its parameters, processing and message fields come with the kind's own class. Threads: as ModulatorBase. */
class LFO : public ModulatorBase
{
public:
    LFO(ServerObject* owner, int subRateModulo, bool voiceModulator);
    ~LFO() override;

    const char* GetModulatorTypeName() const override;
    ModulationSourceCategory GetModulationSourceCategory() const override;

    void Store(VelkProtocolMessage::LFO& message) const;
    void Recall(const VelkProtocolMessage::LFO& message);

    /** The waveform generators, indexed by LfoWaveform. */
    static constexpr const LfoWaveformGenerator (&GenerateWaveform)[kNumLfoWaveforms] = LfoWaveformGenerators;
};
} // namespace Orvane
