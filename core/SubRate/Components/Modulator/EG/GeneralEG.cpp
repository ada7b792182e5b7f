/*
 * Presents the start level and the four stages of an envelope as parameters and moves them to and
 * from a message. Registration, Store and Recall walk the stages in the same order, attack to
 * release, because a stage message is identified by its position alone. One flag decides in all
 * three whether the release level takes part.
 */
#include "SubRate/Components/Modulator/EG/GeneralEG.h"

#include <algorithm>

namespace Orvane
{
GeneralEG::GeneralEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn, const char* name,
                     bool bipolarLevels, bool showReleaseLevel)
    : StorableServerObject(name, owner, subRateModulo, bipolarLevels, offerTriggerAtNoteOn),
      mShowReleaseLevel(showReleaseLevel)
{
    RegisterParameter(mStartLevel);
    for(int i = AttackStage; i <= ReleaseStage; ++i)
    {
        RegisterParameter(mStages[i].time);
        RegisterParameter(mStages[i].curve);
        if(i != ReleaseStage || mShowReleaseLevel)
            RegisterParameter(mStages[i].level);
    }
    ResetParamValues();
}

GeneralEG::~GeneralEG() = default;

void GeneralEG::ResetParamValues()
{
    EGBase::ResetParamValues();
    // These levels come after the base reset so that they win over whatever levels it sets.
    ResetParameter(mStages[AttackStage].level, 100);
    ResetParameter(mStages[DecayStage].level, 0);
    ResetParameter(mStages[SlopeStage].level, 0);
    ResetParameter(mStages[ReleaseStage].level, 0);
}

void GeneralEG::Store(VelkProtocolMessage::EG& message) const
{
    mStartLevel.StoreParameter(message.mutable_start_level_signed_percent());
    for(int i = AttackStage; i <= ReleaseStage; ++i)
    {
        VelkProtocolMessage::EG_EGStage* stage = message.add_stage();
        mStages[i].time.StoreParameter(stage->mutable_time_seconds());
        mStages[i].curve.StoreParameter(stage->mutable_curve());
        if(i != ReleaseStage || mShowReleaseLevel)
            mStages[i].level.StoreParameter(stage->mutable_level_signed_percent());
    }
    GetTrigger()->Store(*message.mutable_trigger());
}

void GeneralEG::Recall(const VelkProtocolMessage::EG& message)
{
    // With the flag off the loop below does not read the release level, so this reset is what
    // gives it a definite 0.
    ResetParamValues();
    mStartLevel.RecallParameter(message.start_level_signed_percent());
    const int stored = std::min(message.stage_size(), 4);
    for(int i = AttackStage; i <= ReleaseStage; ++i)
    {
        if(i >= stored)
        {
            // A message with two stages fills attack and decay; slope and release are then
            // cleared, and do not keep the defaults set above.
            mStages[i].Reset();
            continue;
        }
        const VelkProtocolMessage::EG_EGStage& stage = message.stage(i);
        mStages[i].time.RecallParameter(stage.time_seconds());
        mStages[i].curve.RecallParameter(stage.curve());
        if(i != ReleaseStage || mShowReleaseLevel)
            mStages[i].level.RecallParameter(stage.level_signed_percent());
    }
    GetTrigger()->Recall(message.has_trigger() ? message.trigger() : VelkProtocolMessage::Trigger::default_instance());
}
} // namespace Orvane
