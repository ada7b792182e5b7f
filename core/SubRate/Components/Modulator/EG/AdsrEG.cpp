/*
 * Narrows the general envelope core to attack, decay, sustain and release. Start level 0 and
 * attack level 1 are fixed by overrides, the decay aims at the sustain level, and the stage change
 * after the decay skips the slope, whose level parameter serves as the sustain level. The reset,
 * which runs at construction and ahead of each recall, gives values to the core's other parameters
 * too.
 */
#include "SubRate/Components/Modulator/EG/AdsrEG.h"

#include <algorithm>

namespace Orvane
{
AdsrEG::AdsrEG(ServerObject* owner, int subRateModulo, bool offerTriggerAtNoteOn, const char* name, bool bipolarLevels)
    : StorableServerObject(name, owner, subRateModulo, bipolarLevels, offerTriggerAtNoteOn)
{
    RegisterParameter(mStages[AttackStage].time);
    RegisterParameter(mStages[AttackStage].curve);
    RegisterParameter(mStages[DecayStage].time);
    RegisterParameter(mStages[DecayStage].curve);
    RegisterParameter(mStages[SlopeStage].level);
    RegisterParameter(mStages[ReleaseStage].time);
    RegisterParameter(mStages[ReleaseStage].curve);
    // During construction the virtual call stays in this class, so an override in a subclass does
    // not run here.
    ResetParamValues();
}

AdsrEG::~AdsrEG() = default;

const char* AdsrEG::GetModulatorTypeName() const
{
    return "ADSR";
}

void AdsrEG::ResetParamValues()
{
    // The base goes first, or it would overwrite the values set below.
    EGBase::ResetParamValues();
    // Times in ticks of the envelope, whatever its modulo.
    ResetParameter(mStages[AttackStage].time, 20);
    ResetParameter(mStages[DecayStage].time, 20);
    ResetParameter(mStages[SlopeStage].time, 0);
    ResetParameter(mStages[ReleaseStage].time, 40);
    ResetParameter(mStages[AttackStage].curve, 3);
    ResetParameter(mStages[DecayStage].curve, 6);
    ResetParameter(mStages[SlopeStage].curve, 0);
    ResetParameter(mStages[ReleaseStage].curve, 6);
    ResetParameter(mStartLevel, 0);
    ResetParameter(mStages[AttackStage].level, 100);
    ResetParameter(mStages[DecayStage].level, 50);
    ResetParameter(mStages[SlopeStage].level, 50);
    ResetParameter(mStages[ReleaseStage].level, 0);
}

float AdsrEG::GetModulatedLevel(int stage, const ModulationSourceData* data, int lane) const
{
    // The end of the decay is read from the sustain level, so the two stay together when the
    // sustain is modulated.
    return EGBase::GetModulatedLevel(stage == EGSubRateParams::Decay ? EGSubRateParams::Sustain : stage, data, lane);
}

void AdsrEG::MoveToNextEGStage(const ModulationSourceData* data, EGSubRateParams* params, int lane)
{
    if(params->stage[lane] != EGSubRateParams::Decay)
    {
        EGBase::MoveToNextEGStage(data, params, lane);
        return;
    }
    // Sets the exact end of the decay, so no rounding from the steps is left: a start of 1 and a
    // delta of -0.5 give 0.5.
    params->outputs[0].value.SetLane(lane, std::clamp(params->startLevel[lane] + params->delta[lane], -1.0f, 1.0f));
    MoveToSustainOrRelease(data, params, lane);
}

float AdsrEG::CalculateStartLevel(const ModulationSourceData*, int) const
{
    return 0.0f;
}

float AdsrEG::CalculateAttackLevel(const ModulationSourceData*, int) const
{
    return 1.0f;
}

void AdsrEG::Store(VelkProtocolMessage::ADSR& message) const
{
    mStages[AttackStage].time.StoreParameter(message.mutable_attack_time_secs());
    mStages[DecayStage].time.StoreParameter(message.mutable_decay_time_secs());
    mStages[SlopeStage].level.StoreParameter(message.mutable_sustain_level_percent());
    mStages[ReleaseStage].time.StoreParameter(message.mutable_release_time_secs());
    mStages[AttackStage].curve.StoreParameter(message.mutable_attack_curve());
    mStages[DecayStage].curve.StoreParameter(message.mutable_decay_curve());
    mStages[ReleaseStage].curve.StoreParameter(message.mutable_release_curve());
    if(const ModulatorTrigger* trigger = GetTrigger())
        trigger->Store(*message.mutable_trigger());
}

void AdsrEG::Recall(const VelkProtocolMessage::ADSR& message)
{
    // Brings the parameters that the message is not read for, such as the slope time, to their
    // defaults.
    ResetParamValues();
    mStages[AttackStage].time.RecallParameter(message.attack_time_secs());
    mStages[DecayStage].time.RecallParameter(message.decay_time_secs());
    mStages[SlopeStage].level.RecallParameter(message.sustain_level_percent());
    mStages[ReleaseStage].time.RecallParameter(message.release_time_secs());
    mStages[AttackStage].curve.RecallParameter(message.attack_curve());
    mStages[DecayStage].curve.RecallParameter(message.decay_curve());
    mStages[ReleaseStage].curve.RecallParameter(message.release_curve());
    // The address test singles out the shared default instance itself; a recall from it does not
    // pass a trigger on.
    if(&message != &VelkProtocolMessage::ADSR::default_instance() && GetTrigger() != nullptr && message.has_trigger())
        GetTrigger()->Recall(message.trigger());
}
} // namespace Orvane
