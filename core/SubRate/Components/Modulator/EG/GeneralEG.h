#pragma once
#include "Object/StorableServerObject.h"
#include "SubRate/Components/Modulator/EG/EG.pb.h"
#include "SubRate/Components/Modulator/EG/EGBase.h"

namespace Orvane
{
/** The multi-stage envelope: every parameter of the envelope core shown ("Trigger", "Start Level", then time, curve
    and level of attack, decay, slope and release; "Release Level" only with the show-release-level flag) and stored
    as the EG message, one stage message per stage. Without the flag the release level stays at 0 unless recalled,
    and is not stored. Threads: as EGBase. */
class GeneralEG : public StorableServerObject<VelkProtocolMessage::EG, EGBase, false>
{
public:
    /** name is static. */
    GeneralEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn, const char* name, bool bipolarLevels,
              bool showReleaseLevel);
    ~GeneralEG() override;

    /** The base values, then attack level 100 %, break, sustain and release levels 0. */
    void ResetParamValues() override;

    void Store(VelkProtocolMessage::EG& message) const override;
    /** Resets first; the first four stage messages set the stages, stages without a message are cleared (time,
        curve and level 0), further ones are ignored; an absent trigger recalls the default Trigger. */
    void Recall(const VelkProtocolMessage::EG& message) override;

    bool ShowsReleaseLevel() const { return mShowReleaseLevel; }

private:
    const bool mShowReleaseLevel;
};
} // namespace Orvane
