#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"
#include "SubRate/Components/Modulator/EG/EGBase.h"

namespace Orvane
{
/** The four-parameter envelope: attack from 0 to full level, decay to the sustain level, sustain, release to 0.
    The envelope core without its slope, shown as "Trigger", "Attack Time", "Attack Curve", "Decay Time",
    "Decay Curve", "Sustain Level", "Release Time" and "Release Curve" and stored as the ADSR message (fields 1 to 8;
    the analog ADSR's fields 10 to 15 are neither written nor read). Threads: as EGBase. */
class AdsrEG : public StorableServerObject<VelkProtocolMessage::ADSR, EGBase, false>
{
public:
    /** name is static. */
    AdsrEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn, const char* name, bool bipolarLevels);
    ~AdsrEG() override;

    const char* GetModulatorTypeName() const override; // "ADSR"

    /** The base values, then attack and decay 20 ticks, release 40, curves 3, 6 and 6, sustain 50 %. */
    void ResetParamValues() override;
    /** As the base, with the decay heading for the sustain level. */
    float GetModulatedLevel(int stage, const ModulationSourceData* data, int lane) const override;
    /** The end of the decay leads to sustain or release; the slope is never entered. */
    void MoveToNextEGStage(const ModulationSourceData* data, EGSubRateParams* params, int lane) override;
    float CalculateStartLevel(const ModulationSourceData* data, int lane) const override;  // 0
    float CalculateAttackLevel(const ModulationSourceData* data, int lane) const override; // 1

    void Store(VelkProtocolMessage::ADSR& message) const override;
    /** Resets first; an absent field recalls the default parameter (value 0). The trigger is recalled only from a
        message other than the default instance that has its field. */
    void Recall(const VelkProtocolMessage::ADSR& message) override;
};
} // namespace Orvane
