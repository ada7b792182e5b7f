/*
 * Runs an attack, decay, slope, sustain and release envelope for four lanes at once, the state of
 * each lane living in an EGSubRateParams block. Trigger starts a lane and StartSegment sets up its
 * move from the current output to a stage's level; ProcessSubRate then advances a fixed-point
 * phase every tick and bends it through CurveTable. MoveToNextEGStage lands a finished segment on
 * its target and starts the next, holds at sustain or goes on to release. Times and levels are
 * looked up again on each tick a lane moves, so modulation reaches a running segment. A lane's
 * stage has to be set before its time is looked up, because the time adjustment depends on it.
 */
#include "SubRate/Components/Modulator/EG/EGBase.h"

#include "SubRate/Components/Modulator/EG/EGParameterDescriptors.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "Voice/Voice.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
// A phase may equal this value, not just approach it. It needs the top bit of 32, so phases and
// increments are unsigned.
constexpr uint32_t kEGPhaseEnd = 0x80000000u; // 1.0 in 1.31 fixed point
constexpr int kEGPhaseFractionBits = 21;      // 2^31 / 2^21 = 1024 table steps
constexpr uint32_t kEGPhaseFractionMask = (1u << kEGPhaseFractionBits) - 1u;
constexpr float kEGPhaseFractionScale = 1.0f / static_cast<float>(1u << kEGPhaseFractionBits);
constexpr int kEGMaxCurve = EGBase::kNumCurves - 1;

// Each row is (1 - a^x) / (1 - a) for x from 0 to 1, which rises from 0 to 1 and is steepest at
// the start. A higher curve number bends more: at x = 0.5, curve 1 (a = 0.5) gives about 0.586 and
// curve 10 (a = 1/1024) about 0.970.
EGBase::CurveTableRows MakeEGCurveTable()
{
    EGBase::CurveTableRows table{};
    for(int k = 0; k < EGBase::kNumCurves; ++k)
    {
        // Following the power of two at k = 0 would give a = 1 and a division of zero by zero, so
        // curve 0 uses 2/3 instead. It is the gentlest row, about 0.55 at the midpoint, but not a
        // straight line.
        const double a = k == 0 ? 2.0 / 3.0 : std::exp2(-static_cast<double>(k));
        auto& row = table[static_cast<size_t>(k)];
        for(int i = 0; i <= 1024; ++i)
            row[static_cast<size_t>(i)] =
                static_cast<float>((1.0 - std::pow(a, static_cast<double>(i) / 1024.0)) / (1.0 - a));
        // A guard entry: a phase of exactly 1.0 gives index 1024, and the interpolation also reads
        // the entry after it.
        row[1025] = 1.0f;
    }
    return table;
}

// The constructor picks this once and gives it to the start level and all four stage levels, so
// the levels of one envelope share a range.
const ParameterDescriptor* EGLevelDescriptor(bool bipolar)
{
    if(bipolar)
        return &ParameterDescriptorEGBipolarLevel::Instance;
    return &ParameterDescriptorEGUnipolarExtendedLevel::Instance;
}

// The division truncates, so the increments may not quite add up to 1.0: 3 ticks give 715827882,
// and three of those end 2 short of the phase end. ProcessSubRate therefore counts elapsed ticks
// as well. Zero ticks count as one here, which avoids dividing by zero and completes the segment
// in a single tick.
uint32_t EGPhaseIncrement(int ticks)
{
    return kEGPhaseEnd / static_cast<uint32_t>(std::max(ticks, 1));
}

float ClampEGOutput(float level)
{
    return std::clamp(level, -1.0f, 1.0f);
}
} // namespace

// Filled during static initialization, so static objects of other translation units cannot count
// on it in their own constructors.
const EGBase::CurveTableRows EGBase::CurveTable = MakeEGCurveTable();

// Touches the envelope's own state only; the trigger state and the outputs of the lane are left as
// they are. A field added to the block belongs both here and in CopyLane, or a reused lane keeps a
// stale value.
void EGSubRateParams::ClearOwnLane(int lane)
{
    targetLevel[lane] = 0.0f;
    stageTicks[lane] = 0;
    releaseTimeAdjustment[lane] = 0.0f;
    duration[lane] = 0;
    elapsed[lane] = 0;
    phaseIncrement[lane] = 0;
    phase[lane] = 0;
    startLevel[lane] = 0.0f;
    delta[lane] = 0.0f;
    curve[lane] = 0;
    stage[lane] = NotStarted;
    instant[lane] = 0;
    endStamp[lane] = 0;
}

void EGSubRateParams::CopyLane(int to, int from, const EGSubRateParams& source)
{
    ModulatorWithTriggerBaseSubRateParams::CopyLane(to, from, source);
    targetLevel[to] = source.targetLevel[from];
    stageTicks[to] = source.stageTicks[from];
    releaseTimeAdjustment[to] = source.releaseTimeAdjustment[from];
    duration[to] = source.duration[from];
    elapsed[to] = source.elapsed[from];
    phaseIncrement[to] = source.phaseIncrement[from];
    phase[to] = source.phase[from];
    startLevel[to] = source.startLevel[from];
    delta[to] = source.delta[from];
    curve[to] = source.curve[from];
    stage[to] = source.stage[from];
    // This field is a mask, so any nonzero source value is written as all bits.
    instant[to] = source.instant[from] != 0 ? -1 : 0;
    endStamp[to] = source.endStamp[from];
}

// Called here so that it runs before the destructors of the base classes.
EGBase::EGTimeParameter::~EGTimeParameter()
{
    PrepareForDestruction();
}

// Sets all three to 0 whatever their initial values were, and deletes their child objects.
void EGBase::EGStageParams::Reset()
{
    ResetParameter(time, 0);
    ResetParameter(curve, 0);
    ResetParameter(level, 0);
}

// The descriptors are members because they depend on this envelope's tick rate. Times are stored
// in ticks, so the defaults of one second and of 0.05 seconds for the release are converted with
// the rate of the descriptor concerned.
EGBase::EGBase(const char* name, ServerObject* owner, int subRateModulo, bool bipolarLevels, bool offerTriggerAtNoteOn)
    : ModulatorWithTriggerBase(name, owner, std::max(subRateModulo, 1), offerTriggerAtNoteOn, true),
      mStageTimeDescriptor(subRateModulo, false), mReleaseTimeDescriptor(subRateModulo, true)
{
    const ParameterDescriptor* level = EGLevelDescriptor(bipolarLevels);
    const ParameterDescriptor* curve = &ParameterDescriptorEGCurve::Instance;
    const float scale = mStageTimeDescriptor.GetTicksPerSecond();
    const int oneSecond = static_cast<int>(std::lround(scale));
    const int releaseTicks = static_cast<int>(std::lround(0.05f * mReleaseTimeDescriptor.GetTicksPerSecond()));
    const auto value = [](int v) { return ParameterValue::Int32(v); };

    mStartLevel.InitializeValue("Start Level", level, value(0), Enabled);
    struct StageNames
    {
        const char* time;
        const char* curve;
        const char* level;
        int ticks;
        int levelValue;
    };
    // The order has to match the stage indices of mStages, since the loop below uses one index for
    // both. The last two columns are the initial time in ticks and the initial level.
    const StageNames names[4] = {
        {"Attack Time", "Attack Curve", "Attack Level", 0, 100},
        {"Decay Time", "Decay Curve", "Break Level", oneSecond, 100},
        {"Slope Time", "Slope Curve", "Sustain Level", oneSecond, 100},
        {"Release Time", "Release Curve", "Release Level", releaseTicks, 0},
    };
    for(int i = 0; i < 4; ++i)
    {
        // Only the release has a descriptor of its own; GetModulatedTimeTicks has to make the same
        // choice when it reads the time.
        const EGTimeParameterDescriptor* time = i == ReleaseStage ? &mReleaseTimeDescriptor : &mStageTimeDescriptor;
        mStages[i].time.InitializeValue(names[i].time, time, value(names[i].ticks), Enabled);
        mStages[i].curve.InitializeValue(names[i].curve, curve, value(0), Enabled);
        mStages[i].level.InitializeValue(names[i].level, level, value(names[i].levelValue), Enabled);
    }
}

EGBase::~EGBase()
{
    // The parameters are members: they leave the child list without being deleted.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

const char* EGBase::GetModulatorTypeName() const
{
    return "EG";
}

ModulationSourceCategory EGBase::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

int EGBase::GetSubRateCost() const
{
    return 1000;
}

// Deletes the parameter's children as well as setting the value. The destructor of this class
// passes false in the same place, because there the children are members.
void EGBase::ResetParameter(IntParameter& parameter, int value)
{
    parameter.SetValue(ParameterValue::Int32(value), Internal);
    if(const int count = parameter.GetNumChildObjects(); count > 0)
        parameter.RemoveChildObject(0, count, true);
}

void EGBase::ResetParamValues()
{
    GetTrigger()->ResetParamValues();
    // Recomputed from the tick rate as in the constructor, since a fixed number of ticks would
    // last a different time at another modulo.
    const int oneSecond = static_cast<int>(std::lround(mStageTimeDescriptor.GetTicksPerSecond()));
    ResetParameter(mStartLevel, 0);
    ResetParameter(mStages[AttackStage].time, 0);
    ResetParameter(mStages[DecayStage].time, oneSecond);
    ResetParameter(mStages[SlopeStage].time, oneSecond);
    ResetParameter(mStages[ReleaseStage].time,
                   static_cast<int>(std::lround(0.05f * mReleaseTimeDescriptor.GetTicksPerSecond())));
    ResetParameter(mStages[AttackStage].curve, 0);
    ResetParameter(mStages[DecayStage].curve, 6);
    ResetParameter(mStages[SlopeStage].curve, 6);
    ResetParameter(mStages[ReleaseStage].curve, 6);
}

// The use count decides IsMacroControlled, which the time and level lookups consult while
// processing, so the change is made inside a sub-rate transaction.
void EGBase::IncrementUsedAsBuiltInModulation()
{
    RunSubrateTransaction([this] { ModulatorBase::IncrementUsedAsBuiltInModulation(); });
}

void EGBase::DecrementUsedAsBuiltInModulation()
{
    RunSubrateTransaction([this] { ModulatorBase::DecrementUsedAsBuiltInModulation(); });
}

bool EGBase::IsMacroControlled() const
{
    return GetNumUsesAsBuiltInModulation() != 0;
}

// With true, a trigger restarts a lane that is already releasing or has ended; with false,
// ProcessSubRate would ignore it there.
bool EGBase::AllowTriggerInReleaseState() const
{
    return true;
}

bool EGBase::ShouldAttackTimeModAdjustModulation() const
{
    return false;
}

// GetModulatedTimeTicks passes release times through here last. This class returns them unchanged.
int EGBase::CalculateReleaseHalfDamperTimeTicks(const ModulationSourceData*, EGSubRateParams*, int ticks, int) const
{
    return ticks;
}

float EGBase::CalculateStartLevel(const ModulationSourceData* data, int lane) const
{
    return mStartLevel.GetValueWithModulationsNormalized(data, FloatVectorBase(1.0f))[lane];
}

float EGBase::CalculateAttackLevel(const ModulationSourceData* data, int lane) const
{
    return mStages[AttackStage].level.GetValueWithModulationsNormalized(data, FloatVectorBase(1.0f))[lane];
}

// True only if the choice is offered and switched off. The envelope then ignores note-offs and
// goes from the end of the slope straight into its release, without sustaining.
bool EGBase::TriggerAtNoteOnIsOff() const
{
    ModulatorTrigger* trigger = GetTrigger();
    return trigger->IsTriggerAtNoteOnOffered() && trigger->GetTriggerAtNoteOn().GetRawValue() == 0;
}

// Null means that no macro adjustment applies. A non-null result also tells callers that data is
// not null, which they rely on when they ask it for the macro index.
const ModulationMacroAdjustments* EGBase::GetMacroAdjustmentsFor(const ModulationSourceData* data) const
{
    if(data == nullptr || !IsMacroControlled())
        return nullptr;
    return data->GetMacroAdjustments();
}

// Unlike the time and level lookups, this gives the release curve for sustain too; callers ask for
// sustain's curve in no case, as a held lane runs no segment.
const IntParameter& EGBase::CurveOfStage(int stage) const
{
    switch(stage)
    {
    case EGSubRateParams::Attack:
        return mStages[AttackStage].curve;
    case EGSubRateParams::Decay:
        return mStages[DecayStage].curve;
    case EGSubRateParams::Slope:
        return mStages[SlopeStage].curve;
    default:
        return mStages[ReleaseStage].curve;
    }
}

// The stage argument picks the parameter, but the lane's current stage picks the adjustment.
// Callers therefore update params->stage first; otherwise a release time would be adjusted like
// the stage before it.
int EGBase::GetModulatedTimeTicks(int stage, const ModulationSourceData* data, EGSubRateParams* params, int lane) const
{
    const EGTimeParameter* time;
    if(stage == EGSubRateParams::Attack)
        time = &mStages[AttackStage].time;
    else if(stage == EGSubRateParams::Decay)
        time = &mStages[DecayStage].time;
    else if(stage == EGSubRateParams::Slope || stage == EGSubRateParams::Sustain)
        time = &mStages[SlopeStage].time;
    else
        time = &mStages[ReleaseStage].time;
    const EGTimeParameterDescriptor& descriptor =
        time == &mStages[ReleaseStage].time ? mReleaseTimeDescriptor : mStageTimeDescriptor;

    const ModulationMacroAdjustments* macro = GetMacroAdjustmentsFor(data);
    const size_t index = macro != nullptr ? data->GetMacroIndex(lane) : 0;
    const int laneStage = params->stage[lane];
    float adjustment = 0.0f;
    bool fade = false;
    bool releasing = false;
    if(laneStage == EGSubRateParams::Decay || laneStage == EGSubRateParams::Slope)
    {
        if(macro != nullptr)
            adjustment = macro->decayTime[index];
    }
    else if(laneStage == EGSubRateParams::Attack)
    {
        if(macro != nullptr)
        {
            adjustment = macro->attackTime[index];
            fade = ShouldAttackTimeModAdjustModulation();
        }
    }
    else
    {
        // Release adds the lane's own adjustment to the macro's and limits the sum: 0.7 and 0.6
        // give 1.0, not 1.3.
        releasing = true;
        adjustment = params->releaseTimeAdjustment[lane];
        if(macro != nullptr)
            adjustment = std::clamp(adjustment + macro->releaseTime[index], -1.0f, 1.0f);
    }
    int ticks = descriptor.GetParameterValueWithModulationsWithTimeAdjust(*time, data, lane, adjustment, fade);
    if(releasing)
        ticks = CalculateReleaseHalfDamperTimeTicks(data, params, ticks, lane);
    return ticks;
}

// Slope and sustain read the same level parameter, so the slope ends exactly where the sustain
// holds. Only these two take the macro's sustain adjustment.
float EGBase::GetModulatedLevel(int stage, const ModulationSourceData* data, int lane) const
{
    const IntParameter* level;
    if(stage == EGSubRateParams::Attack)
        level = &mStages[AttackStage].level;
    else if(stage == EGSubRateParams::Decay)
        level = &mStages[DecayStage].level;
    else if(stage == EGSubRateParams::Slope || stage == EGSubRateParams::Sustain)
        level = &mStages[SlopeStage].level;
    else
        level = &mStages[ReleaseStage].level;

    const ModulationMacroAdjustments* macro = GetMacroAdjustmentsFor(data);
    if(macro == nullptr)
        return level->GetValueWithModulationsNormalized(data, FloatVectorBase(1.0f))[lane];
    if(stage == EGSubRateParams::Slope || stage == EGSubRateParams::Sustain)
        return level->GetRelativeAdjustedValueWithModulationsNormalized(
            data, macro->sustainLevel[data->GetMacroIndex(lane)])[lane];
    if(stage == EGSubRateParams::Attack)
        return CalculateAttackLevel(data, lane);
    return level->GetRelativeAdjustedValueWithModulationsNormalized(data, 0.0f)[lane];
}

// Starts from the lane's present output, so a stage cut short continues without a step. Trigger
// and MoveToNextEGStage have to write the output before they call this.
void EGBase::StartSegment(const ModulationSourceData* data, EGSubRateParams* params, int lane, float level, int ticks,
                          const IntParameter& curveParameter) const
{
    const float output = params->outputs[0].value[lane];
    params->elapsed[lane] = 0;
    params->duration[lane] = ticks;
    params->phaseIncrement[lane] = EGPhaseIncrement(ticks);
    // Marks a zero-tick segment, so that ProcessSubRate reports its change as a jump in the second
    // output.
    params->instant[lane] = ticks == 0 ? -1 : 0;
    params->phase[lane] = 0;
    params->startLevel[lane] = output;
    params->delta[lane] = level - output;
    params->targetLevel[lane] = level;
    params->stageTicks[lane] = ticks;
    // The descriptor keeps a modulated curve within 0 ... 10; the clamp keeps the table read in range regardless.
    params->curve[lane] = std::clamp(curveParameter.GetValueWithModulationsInteger(data)[lane], 0, kEGMaxCurve);
}

// Skips leading stages that take no time and starts the output at the level the last skipped one
// would have reached. With attack 0 and decay 100 ticks, the output starts at the attack level and
// moves to the decay level over 100 ticks.
void EGBase::Trigger(const ModulationSourceData* data, EGSubRateParams* params, int lane)
{
    params->trigger.triggered.SetLane(lane, -1);
    // A reference, so advancing it in the loop also updates the lane's stage that
    // GetModulatedTimeTicks reads.
    int& stage = params->stage[lane];
    stage = EGSubRateParams::Attack;
    int ticks = GetModulatedTimeTicks(stage, data, params, lane);
    while(ticks == 0)
    {
        const int skipped = stage++;
        // Leaves with the stage at sustain when attack, decay and slope are all zero. Sustain has
        // no time of its own, and asking for one would return the slope's.
        if(skipped == EGSubRateParams::Slope)
            break;
        ticks = GetModulatedTimeTicks(stage, data, params, lane);
    }
    const float level = stage == EGSubRateParams::Attack && ticks != 0 ? CalculateStartLevel(data, lane)
                                                                       : GetModulatedLevel(stage - 1, data, lane);
    params->outputs[0].value.SetLane(lane, ClampEGOutput(level));
    params->outputs[0].second.SetLane(lane, 0.0f);
    params->targetLevel[lane] = level;
    // No segment is needed here: the output already stands at the sustain level.
    if(stage == EGSubRateParams::Sustain)
        MoveToSustainOrRelease(data, params, lane);
    else
        StartSegment(data, params, lane, GetModulatedLevel(stage, data, lane), ticks, CurveOfStage(stage));
}

void EGBase::MoveToNextEGStage(const ModulationSourceData* data, EGSubRateParams* params, int lane)
{
    // Lands on the exact target, which truncated phase steps may have missed slightly. This has to
    // come first, since the next segment starts from this output.
    params->outputs[0].value.SetLane(lane, ClampEGOutput(params->startLevel[lane] + params->delta[lane]));
    int& stage = params->stage[lane];
    switch(stage)
    {
    case EGSubRateParams::Attack:
    case EGSubRateParams::Decay:
        ++stage;
        StartSegment(data, params, lane, GetModulatedLevel(stage, data, lane),
                     GetModulatedTimeTicks(stage, data, params, lane), CurveOfStage(stage));
        break;
    case EGSubRateParams::Slope:
        MoveToSustainOrRelease(data, params, lane);
        break;
    case EGSubRateParams::Release:
        stage = EGSubRateParams::End;
        // The sum is made in unsigned arithmetic, so a tick count near its limit wraps without
        // undefined behaviour.
        params->endStamp[lane] = static_cast<int32_t>((data != nullptr ? data->GetSubRateTickCount() : 0u) +
                                                      static_cast<uint32_t>(GetSubRateModulo()));
        params->trigger.triggered.SetLane(lane, 0);
        break;
    default:
        break;
    }
}

// Reached when the slope is over or was skipped. A lane without a voice sustains; a lane whose
// note is already released and not held goes on to release, since no further note-off may come to
// do it.
void EGBase::MoveToSustainOrRelease(const ModulationSourceData* data, EGSubRateParams* params, int lane)
{
    const Voice* voice =
        data != nullptr && data->GetSoundingVoiceVector() != nullptr ? data->GetSoundingVoice(lane) : nullptr;
    if(voice == nullptr)
    {
        params->stage[lane] = EGSubRateParams::Sustain;
        return;
    }
    const bool released = voice->GetNoteState() == Voice::NoteReleased && !voice->ShouldHold();
    if(released || TriggerAtNoteOnIsOff())
        MoveToRelease(data, params, lane);
    else
        params->stage[lane] = EGSubRateParams::Sustain;
}

void EGBase::MoveToRelease(const ModulationSourceData* data, EGSubRateParams* params, int lane)
{
    // A lane that is releasing or has ended stays as it is, so a second note-off cannot restart
    // the release.
    if(params->stage[lane] > EGSubRateParams::Sustain)
        return;
    params->stage[lane] = EGSubRateParams::Release;
    StartSegment(data, params, lane, GetModulatedLevel(EGSubRateParams::Release, data, lane),
                 GetModulatedTimeTicks(EGSubRateParams::Release, data, params, lane), mStages[ReleaseStage].curve);
}

// The block has to be this envelope's own, as the cast is unchecked. Only the voice's lane is
// released.
void EGBase::ProcessNoteOff(const Voice* voice, ModulatorBaseSubRateParams* block)
{
    if(voice == nullptr || TriggerAtNoteOnIsOff())
        return;
    MoveToRelease(voice->GetModulationSourceData(), static_cast<EGSubRateParams*>(block), voice->GetLane());
}

// Works in order: triggers and releases, then changed targets and times, then one phase step, and
// stage changes last. A lane that is triggered or released in this call does not advance until the
// next one, so its starting level is output for a tick.
void EGBase::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* block,
                            IntVectorBase activeMask)
{
    auto* params = static_cast<EGSubRateParams*>(block);
    IntVectorBase fireMask(0);
    IntVectorBase releaseMask(0);
    GetTrigger()->ProcessSubRateShouldTriggerOrRelease(data, &params->trigger, fireMask, releaseMask, activeMask);
    // Without sounding voices there is no note-off to end the envelope, so the trigger's release
    // mask does it.
    const bool channelLevel = data == nullptr || data->GetSoundingVoiceVector() == nullptr;
    const bool retriggerInRelease = AllowTriggerInReleaseState();
    alignas(16) int32_t active[4];
    alignas(16) int32_t fire[4];
    alignas(16) int32_t release[4];
    activeMask.StoreAligned(active);
    fireMask.StoreAligned(fire);
    releaseMask.StoreAligned(release);

    bool running[4];
    for(int lane = 0; lane < 4; ++lane)
    {
        running[lane] = active[lane] == -1;
        const bool retriggerable = retriggerInRelease || params->stage[lane] < EGSubRateParams::Release;
        if(fire[lane] != 0 && retriggerable)
        {
            Trigger(data, params, lane);
            running[lane] = false;
        }
        // The crossing back releases lanes of channel-level data only; a lane already releasing or ended ignores it
        // and runs on.
        else if(release[lane] != 0 && channelLevel && params->stage[lane] <= EGSubRateParams::Sustain)
        {
            running[lane] = false;
            MoveToRelease(data, params, lane);
        }
    }

    alignas(16) int32_t triggered[4];
    params->trigger.triggered.StoreAligned(triggered);
    bool evaluated[4];
    bool moving[4];
    bool anyEvaluated = false;
    bool anyMoving = false;
    for(int lane = 0; lane < 4; ++lane)
    {
        // An ended lane holds its level: the step of its last tick is not reported again.
        if(running[lane] && params->stage[lane] == EGSubRateParams::End)
            params->outputs[0].second.SetLane(lane, 0.0f);
        // A lane takes part only if it is active, was not restarted or released just now, and has
        // been triggered.
        evaluated[lane] = running[lane] && triggered[lane] != 0;
        const int stage = params->stage[lane];
        moving[lane] = evaluated[lane] && stage != EGSubRateParams::Sustain && stage != EGSubRateParams::End;
        anyEvaluated |= evaluated[lane];
        anyMoving |= moving[lane];
    }
    if(!anyEvaluated)
        return;

    // Looked up every tick, so that a modulated level shows at once: a moving lane is retargeted
    // below and a sustaining lane takes the value directly.
    float level[4] = {};
    for(int lane = 0; lane < 4; ++lane)
        if(evaluated[lane])
            level[lane] = params->stage[lane] == EGSubRateParams::End
                              ? params->targetLevel[lane]
                              : GetModulatedLevel(params->stage[lane], data, lane);

    alignas(16) float output[4];
    alignas(16) float jump[4];
    params->outputs[0].value.StoreAligned(output);
    params->outputs[0].second.StoreAligned(jump);
    for(int lane = 0; lane < 4; ++lane)
    {
        if(!moving[lane])
            continue;
        const int ticks = GetModulatedTimeTicks(params->stage[lane], data, params, lane);
        if(level[lane] != params->targetLevel[lane])
        {
            // A new target: the rest of the segment runs from here to it, along the same curve.
            const int remaining = params->duration[lane] - params->elapsed[lane];
            // With 40 of 100 ticks done, an output of 0.5 and a target changing from 1.0 to 0.8,
            // the lane now covers 0.3 in the remaining 60 ticks, starting again at phase 0.
            params->duration[lane] = remaining;
            params->elapsed[lane] = 0;
            params->phase[lane] = 0;
            params->phaseIncrement[lane] = EGPhaseIncrement(remaining);
            params->instant[lane] = ticks == 0 ? -1 : 0;
            params->startLevel[lane] = output[lane];
            params->delta[lane] = level[lane] - output[lane];
            params->targetLevel[lane] = level[lane];
            params->stageTicks[lane] = ticks;
        }
        else if(ticks != params->stageTicks[lane])
        {
            // A new time: the elapsed count scales with it, the phase runs on at the new rate.
            const int duration = params->duration[lane];
            // When 100 ticks become 200 with 40 done, elapsed becomes 80. The phase stays at 0.4,
            // and the 120 ticks left at the new rate bring it to 1.0, so count and phase agree. A
            // zero duration has no fraction to scale.
            params->elapsed[lane] = duration > 0 ? static_cast<int32_t>(static_cast<float>(ticks) *
                                                                        static_cast<float>(params->elapsed[lane]) /
                                                                        static_cast<float>(duration))
                                                 : 0;
            params->duration[lane] = ticks;
            params->phaseIncrement[lane] = EGPhaseIncrement(ticks);
            params->instant[lane] = ticks == 0 ? -1 : 0;
            params->stageTicks[lane] = ticks;
        }
    }

    for(int lane = 0; lane < 4; ++lane)
    {
        if(moving[lane])
        {
            // Summed in 64 bits because a phase and an increment can each reach 2^31, and their
            // sum would wrap to 0 in 32 bits. The result is then capped at 1.0.
            const uint64_t advanced =
                static_cast<uint64_t>(params->phase[lane]) + static_cast<uint64_t>(params->phaseIncrement[lane]);
            const uint32_t phase = static_cast<uint32_t>(std::min<uint64_t>(advanced, kEGPhaseEnd));
            params->phase[lane] = phase;
            const auto& row = CurveTable[static_cast<size_t>(params->curve[lane])];
            // The top bits select the table step and the low 21 bits the position within it. After
            // one tick of a 3-tick segment the index is 341 and the fraction about 0.333.
            const uint32_t i = phase >> kEGPhaseFractionBits;
            const float x = static_cast<float>(phase & kEGPhaseFractionMask) * kEGPhaseFractionScale;
            const float shape = row[i] + (row[i + 1] - row[i]) * x;
            const float newLevel = params->startLevel[lane] + params->delta[lane] * shape;
            // Only an instant segment reports its step; an ordinary one reports 0, so gradual
            // movement is not taken for a jump.
            jump[lane] = params->instant[lane] != 0 ? ClampEGOutput(newLevel - output[lane]) : 0.0f;
            output[lane] = newLevel;
            params->targetLevel[lane] = level[lane];
            ++params->elapsed[lane];
        }
        else if(evaluated[lane] && params->stage[lane] == EGSubRateParams::Sustain)
        {
            // Sustain follows its level directly, without a curve or a reported jump.
            output[lane] = level[lane];
            jump[lane] = 0.0f;
        }
        else if(evaluated[lane] && params->stage[lane] == EGSubRateParams::End)
        {
            output[lane] = params->targetLevel[lane];
            jump[lane] = 0.0f;
        }
    }
    // Written back before the stage changes below, which overwrite the value of a finished lane
    // and start the next segment from it.
    params->outputs[0].value = FloatVectorBase::LoadAligned(output);
    params->outputs[0].second = FloatVectorBase::LoadAligned(jump);

    // Cleared after the jumps are computed but before stages change: clearing later would wipe the
    // mark of a zero-tick segment begun in the loop below.
    if(anyMoving)
        for(int32_t& instant : params->instant)
            instant = 0;
    // Either test can be met first, since truncation may leave the phase just short of 1.0 or a
    // rescaled elapsed count one too low. A lane finishes at most one segment per call, so a
    // zero-tick stage reached this way still takes a tick.
    for(int lane = 0; lane < 4; ++lane)
        if(moving[lane] && (params->elapsed[lane] >= params->duration[lane] || params->phase[lane] >= kEGPhaseEnd))
            MoveToNextEGStage(data, params, lane);
}
} // namespace Orvane
