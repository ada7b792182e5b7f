/*
 * Runs an envelope for four lanes at once, 750 ticks a second, with exponential segments shaped by
 * an overshoot amount. Starting and triggering a lane set its stage, delay and gate;
 * ProcessSubRate then settles fires and releases, moves each level toward its stage's target, and
 * last advances delay, stage and hold for the next tick. A note-off just closes the gate and takes
 * effect at the next tick. The time variations of a voice come from a table through a hash. The
 * level is kept apart from the output, which stops at 1.
 */
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "SubRate/Modulation/ChannelSourceData.h"
#include "Util/PearsonHashGenerator.h"
#include "Util/VectorKernel.h"
#include "Voice/Voice.h"
#include "Voice/VoiceVariationSettings.h"

#include <algorithm>
#include <cmath>

namespace Orvane
{
namespace
{
// Delays and holds shorter than half a tick count as none; 0.5 / 750 gives this value.
constexpr float kAnalogAdsrHalfTick = 0.00066666666f; // seconds at 750 ticks a second
constexpr float kAnalogAdsrTick = 0.0013333333f;
constexpr float kAnalogAdsrTicksPerSecond = 750.0f;

// The index is the raw value: 0 drops to zero before the attack, 1 attacks from the present level.
const char* const AnalogAdsrStartFromNames[2] = {"Zero", "Current Value"};

// Maps a curve of 0 to 100 to how far beyond its target a segment aims, 1 / (2^(i / 10) - 1):
// entry 10 is 1 and entry 30 is 1 / 7, about 0.143. A large amount gives a nearly straight
// segment, a small one a strongly bent one.
std::array<float, 102> MakeOvershootAmountTable()
{
    std::array<float, 102> table{};
    // The formula would divide by zero at 0, so a large finite amount is set instead; entry 1 is
    // about 13.9.
    table[0] = 40.0f;
    for(int i = 1; i < 100; ++i)
        table[(size_t) i] = (float) (1.0 / (std::exp2((double) i / 10.0) - 1.0));
    return table; // entries 100 and 101 stay 0
}

void DeleteAnalogAdsrModulations(Object& parameter)
{
    if(const int count = parameter.GetNumChildObjects(); count > 0)
        parameter.RemoveChildObject(0, count, true);
}
} // namespace

const std::array<float, 102> OvershootAmountTable = MakeOvershootAmountTable();

// The first eight entries are given; entry i >= 8 is -0.945 + 1.86 x frac(i x 0.6180339887498949) rounded to six
// decimals (a golden-ratio sequence: spread over the range, mean near 0).
const float AnalogAdsrVariationTable[256] = {
    -0.423435f, -0.630615f, -0.609066f, -0.230802f, 0.192680f,  -0.543918f, -0.005599f, 0.250936f,  0.811346f,
    0.100889f,  -0.609568f, 0.539975f,  -0.170481f, -0.880938f, 0.268605f,  -0.441852f, 0.707692f,  -0.002765f,
    -0.713222f, 0.436321f,  -0.274136f, 0.875408f,  0.164951f,  -0.545506f, 0.604037f,  -0.106420f, -0.816876f,
    0.332667f,  -0.377790f, 0.771753f,  0.061297f,  -0.649160f, 0.500383f,  -0.210074f, -0.920531f, 0.229013f,
    -0.481444f, 0.668099f,  -0.042358f, -0.752814f, 0.396729f,  -0.313728f, 0.835815f,  0.125358f,  -0.585098f,
    0.564445f,  -0.146012f, -0.856469f, 0.293075f,  -0.417382f, 0.732161f,  0.021704f,  -0.688753f, 0.460791f,
    -0.249666f, 0.899877f,  0.189420f,  -0.521037f, 0.628507f,  -0.081950f, -0.792407f, 0.357136f,  -0.353320f,
    0.796223f,  0.085766f,  -0.624691f, 0.524852f,  -0.185604f, -0.896061f, 0.253482f,  -0.456975f, 0.692569f,
    -0.017888f, -0.728345f, 0.421198f,  -0.289259f, 0.860285f,  0.149828f,  -0.560629f, 0.588914f,  -0.121542f,
    -0.831999f, 0.317544f,  -0.392913f, 0.756630f,  0.046174f,  -0.664283f, 0.485260f,  -0.225197f, -0.935654f,
    0.213890f,  -0.496567f, 0.652976f,  -0.057481f, -0.767937f, 0.381606f,  -0.328851f, 0.820692f,  0.110235f,
    -0.600221f, 0.549322f,  -0.161135f, -0.871592f, 0.277952f,  -0.432505f, 0.717038f,  0.006581f,  -0.703876f,
    0.445668f,  -0.264789f, 0.884754f,  0.174297f,  -0.536159f, 0.613384f,  -0.097073f, -0.807530f, 0.342013f,
    -0.368443f, 0.781100f,  0.070643f,  -0.639814f, 0.509730f,  -0.200727f, -0.911184f, 0.238359f,  -0.472098f,
    0.677446f,  -0.033011f, -0.743468f, 0.406075f,  -0.304382f, 0.845162f,  0.134705f,  -0.575752f, 0.573791f,
    -0.136665f, -0.847122f, 0.302421f,  -0.408036f, 0.741507f,  0.031051f,  -0.679406f, 0.470137f,  -0.240320f,
    0.909224f,  0.198767f,  -0.511690f, 0.637853f,  -0.072604f, -0.783060f, 0.366483f,  -0.343974f, 0.805569f,
    0.095113f,  -0.615344f, 0.534199f,  -0.176258f, -0.886715f, 0.262829f,  -0.447628f, 0.701915f,  -0.008542f,
    -0.718999f, 0.430545f,  -0.279912f, 0.869631f,  0.159174f,  -0.551282f, 0.598261f,  -0.112196f, -0.822653f,
    0.326890f,  -0.383566f, 0.765977f,  0.055520f,  -0.654937f, 0.494607f,  -0.215850f, -0.926307f, 0.223236f,
    -0.487221f, 0.662323f,  -0.048134f, -0.758591f, 0.390952f,  -0.319504f, 0.830039f,  0.119582f,  -0.590875f,
    0.558668f,  -0.151788f, -0.862245f, 0.287298f,  -0.423159f, 0.726385f,  0.015928f,  -0.694529f, 0.455014f,
    -0.255443f, 0.894101f,  0.183644f,  -0.526813f, 0.622730f,  -0.087727f, -0.798183f, 0.351360f,  -0.359097f,
    0.790446f,  0.079990f,  -0.630467f, 0.519076f,  -0.191381f, -0.901838f, 0.247706f,  -0.462751f, 0.686792f,
    -0.023665f, -0.734121f, 0.415422f,  -0.295035f, 0.854508f,  0.144051f,  -0.566405f, 0.583138f,  -0.127319f,
    -0.837776f, 0.311768f,  -0.398689f, 0.750854f,  0.040397f,  -0.670060f, 0.479484f,  -0.230973f, -0.941430f,
    0.208113f,  -0.502344f, 0.647200f,  -0.063257f, -0.773714f, 0.375829f,  -0.334627f, 0.814916f,  0.104459f,
    -0.605998f, 0.543545f,  -0.166911f, -0.877368f, 0.272175f,  -0.438282f, 0.711262f,  0.000805f,  -0.709652f,
    0.439891f,  -0.270566f, 0.878978f,  0.168521f,
};

AnalogAdsrTimeParameterDescriptor::ControlTaper::ControlTaper(const AnalogAdsrTimeParameterDescriptor& descriptor)
{
    // Raw values are milliseconds, so half of the control's travel covers the first second: a
    // quarter gives 100 ms, half 1 s, three quarters 5 s.
    AddBreakPoint(0.0f, ParameterValue::Int32(descriptor.GetMinValue()), 0.0f);
    AddBreakPoint(0.25f, ParameterValue::Int32(100), 0.0f);
    AddBreakPoint(0.5f, ParameterValue::Int32(1000), 0.0f);
    AddBreakPoint(0.75f, ParameterValue::Int32(5000), 0.0f);
    AddBreakPoint(1.0f, ParameterValue::Int32(descriptor.GetMaxValue()), 0.0f);
}

// The taper reads the minimum and maximum of this descriptor, which works because the base class
// is built before the member.
AnalogAdsrTimeParameterDescriptor::AnalogAdsrTimeParameterDescriptor()
    : MultiplicativelyModulatedQuantizedTimeParameterDescriptor("Analog ADSR Time", 0.0f, 90.0f, 0.0f, 90.0f, 0.001f,
                                                                1000.0f, true),
      taper(*this)
{
}

constinit const ParameterDescriptorEGStartFrom::StorageConverter ParameterDescriptorEGStartFrom::sStorageConverter;

ParameterDescriptorEGStartFrom::ParameterDescriptorEGStartFrom()
    : FixedStringListParameterDescriptor("EG Start From", AnalogAdsrStartFromNames, 2, &sStorageConverter, false, 0)
{
}

const ParameterDescriptorEGStartFrom ParameterDescriptorEGStartFrom::Instance;

AnalogAdsrTimeParameterDescriptor AnalogAdsr::TimeParamDesciptor;
ParameterDescriptorEGLevelBase AnalogAdsr::AttackOvershootParamDescriptor("Analog ADSR Attack Overshoot", 0.0f, 20.0f,
                                                                          false, nullptr, true, true);

// Puts the lane at rest: idle, gate closed, level 0. The variations are left out, as
// InitializeVoiceVariation writes them for the voice.
void AnalogAdsrSubRateParams::ClearOwnLane(int lane)
{
    releasedAtStart.SetLane(lane, 0);
    noteOnTriggered.SetLane(lane, 0);
    loopOn.SetLane(lane, 0);
    gate.SetLane(lane, 0);
    stage.SetLane(lane, Idle);
    delayRemaining.SetLane(lane, 0.0f);
    holdRemaining.SetLane(lane, 0.0f);
    level[lane] = 0.0;
}

// The target lane has to take over the whole state of the source lane; a per-lane field added to
// the block needs its line here too.
void AnalogAdsrSubRateParams::CopyLane(int to, int from, const AnalogAdsrSubRateParams& source)
{
    ModulatorWithTriggerBaseSubRateParams::CopyLane(to, from, source);
    releasedAtStart.SetLane(to, source.releasedAtStart[from]);
    for(int i = 0; i < kNumVariations; ++i)
        variations[i].SetLane(to, source.variations[i][from]);
    noteOnTriggered.SetLane(to, source.noteOnTriggered[from]);
    loopOn.SetLane(to, source.loopOn[from]);
    gate.SetLane(to, source.gate[from]);
    stage.SetLane(to, source.stage[from]);
    delayRemaining.SetLane(to, source.delayRemaining[from]);
    holdRemaining.SetLane(to, source.holdRemaining[from]);
    level[to] = source.level[from];
}

AnalogAdsr::AnalogAdsr(ServerObject* owner, bool offerTriggerAtNoteOn, const char* name, bool unipolar)
    : StorableServerObject(name, owner, 1, offerTriggerAtNoteOn, true)
{
    const ParameterDescriptor* level =
        unipolar ? static_cast<const ParameterDescriptor*>(&ParameterDescriptorEGUnipolarExtendedLevel::Instance)
                 : &ParameterDescriptorEGBipolarLevel::Instance;
    const ParameterDescriptor* curve = &ParameterDescriptorEGCurveTenths::Instance;
    RegisterParameter(mLoop, "Loop", &BoolParameterDescriptor::ModulatableInstance, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mStartFrom, "Start From", &ParameterDescriptorEGStartFrom::Instance, ParameterValue::Int32(1),
                      Enabled);
    RegisterParameter(mDelayTime, "Delay Time", &TimeParamDesciptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mAttackTime, "Attack Time", &TimeParamDesciptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mHoldTime, "Hold Time", &TimeParamDesciptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mDecayTime, "Decay Time", &TimeParamDesciptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mSustainLevel, "Sustain Level", level, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mReleaseTime, "Release Time", &TimeParamDesciptor, ParameterValue::Int32(0), Enabled);
    // With unipolar levels the release level gets its descriptor and the value 0 but is not
    // registered with the other parameters.
    if(unipolar)
        mReleaseLevel.InitializeValue("Release Level", level, ParameterValue::Int32(0), Enabled);
    else
        RegisterParameter(mReleaseLevel, "Release Level", level, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mAttackCurve, "Attack Curve", curve, ParameterValue::Int32(30), Enabled);
    RegisterParameter(mDecayCurve, "Decay Curve", curve, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mReleaseCurve, "Release Curve", curve, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mAttackOvershoot, "Attack Overshoot", &AttackOvershootParamDescriptor, ParameterValue::Int32(0),
                      Enabled);
}

AnalogAdsr::~AnalogAdsr()
{
    // Called here while the parameter members still exist; when a base destructor runs, they are
    // gone.
    PrepareForDestruction();
}

const char* AnalogAdsr::GetModulatorTypeName() const
{
    return "Analog ADSR";
}

ModulationSourceCategory AnalogAdsr::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryEG;
}

float AnalogAdsr::CalculateOvershoot(float x)
{
    // Curves between two entries are interpolated: 0.5 lies halfway between 40 and about 13.9, so
    // about 27. The clamp holds the index to 100, where entry 101 is the last one read.
    const float clamped = std::clamp(x, 0.0f, 100.0f);
    const int i = (int) clamped;
    const float low = OvershootAmountTable[(size_t) i];
    return low + (OvershootAmountTable[(size_t) i + 1] - low) * (clamped - (float) i);
}

float AnalogAdsr::VoiceVariationAmount(const ModulationSourceData* data) const
{
    const VoiceVariationSettings* settings = data != nullptr ? data->GetVoiceVariationSettings() : nullptr;
    if(settings == nullptr)
        return 0.0f;
    const ChannelSourceData channel(data->GetChannelValues());
    const float master = settings->GetMaster().GetValueWithModulationsNormalized(&channel, FloatVectorBase(1.0f))[0];
    const float envelope =
        settings->GetEnvelope().GetValueWithModulationsNormalized(&channel, FloatVectorBase(1.0f))[0];
    // With both settings at 1 a time changes by 0.4 times its table value; the one amount, read
    // from lane 0, serves all four lanes.
    return 0.4f * master * envelope;
}

// Adds the modulations, then scales by the lane's variation: 1000 ms with a variation of 0.5 and
// an amount of 0.4 becomes 1.2 x 1000 x 0.001 = 1.2 s. A time of 0 stays 0, which the test for an
// instant attack relies on.
FloatVectorBase AnalogAdsr::TimeSeconds(const IntParameter& time, const ModulationSourceData* data,
                                        const AnalogAdsrSubRateParams* params, int variation, float amount) const
{
    const FloatVectorBase sums = data != nullptr ? time.GetModulationsSumNormalized(data) : FloatVectorBase(0.0f);
    const FloatVectorBase milliseconds =
        FloatVectorBase::FromInt(TimeParamDesciptor.GetParameterValueWithModulationsVector(time.GetRawValue(), sums));
    return (FloatVectorBase(1.0f) + params->variations[variation] * FloatVectorBase(amount)) * milliseconds *
           FloatVectorBase(0.001f);
}

FloatVectorBase AnalogAdsr::Normalized(const IntParameter& parameter, const ModulationSourceData* data) const
{
    return parameter.GetValueWithModulationsNormalized(data, FloatVectorBase(1.0f));
}

// Hashes the voice's key with the index, so the same pair gives the same variations again. hash ^
// i differs for each i, so each time gets its own lookup.
void AnalogAdsr::InitializeVoiceVariation(const Voice* voice, ModulatorBaseSubRateParams* block, int variationIndex)
{
    auto* params = static_cast<AnalogAdsrSubRateParams*>(block);
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    const int lane = voice->GetIndex() & 3;
    const uint8_t hash = table[table[(uint8_t) ((variationIndex & 255) ^ table[voice->mVariationKey])]];
    for(int i = 0; i < AnalogAdsrSubRateParams::kNumVariations; ++i)
        params->variations[i].SetLane(lane, AnalogAdsrVariationTable[table[(uint8_t) (hash ^ i)]]);
}

void AnalogAdsr::DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* block, int lane)
{
    auto* params = static_cast<AnalogAdsrSubRateParams*>(block);
    ModulatorWithTriggerBase::DoStartProcessing(data, block, lane);
    if(data != nullptr && data->GetSoundingVoiceVector() != nullptr)
    {
        const Voice* voice = data->GetSoundingVoice(lane);
        // A voice already released at the start and not held marks its lane; the envelope then
        // runs through its stages by itself instead of waiting in the sustain for the gate to
        // close.
        const bool released = voice != nullptr && voice->GetNoteState() == Voice::NoteReleased && !voice->ShouldHold();
        params->releasedAtStart.SetLane(lane, released ? -1 : 0);
        params->gate.SetLane(lane, -1);
    }
    ModulatorTrigger* trigger = GetTrigger();
    const bool noteOnTriggered =
        !trigger->IsTriggerAtNoteOnOffered() || trigger->GetTriggerAtNoteOn().GetRawValue() != 0;
    // This flag and the next hold the previous tick's switches for ProcessSubRate. Left at 0 with
    // the gate open, this one would look like note-on triggering just switched back on and fire
    // the envelope on the first tick.
    params->noteOnTriggered.SetLane(lane, noteOnTriggered ? -1 : 0);
    params->loopOn.SetLane(lane, mLoop.GetValueWithModulationsInteger(data)[lane] != 0 ? -1 : 0);
}

void AnalogAdsr::Retrigger(const Voice* voice, ModulatorBaseSubRateParams* block, bool legato)
{
    auto* params = static_cast<AnalogAdsrSubRateParams*>(block);
    const int lane = voice->GetLane();
    // A legato note keeps the running envelope and just opens the gate again; otherwise the
    // trigger decides whether the note starts it anew.
    if(!legato)
    {
        params->trigger.triggered.SetLane(lane, 0);
        const ModulationSourceData* data = voice->GetModulationSourceData();
        if(GetTrigger()->ProcessNoteOnShouldTrigger(data, lane))
            Trigger(data, params, lane, true);
    }
    params->gate.SetLane(lane, -1);
}

void AnalogAdsr::ProcessNoteOff(const Voice* voice, ModulatorBaseSubRateParams* block)
{
    // Closes the gate and leaves the stage alone: the next ProcessSubRate compares the two and,
    // unless a loop or the trigger setting prevents it, goes to the release.
    static_cast<AnalogAdsrSubRateParams*>(block)->gate.SetLane(voice->GetLane(), 0);
}

void AnalogAdsr::Trigger(const ModulationSourceData* data, AnalogAdsrSubRateParams* params, int lane, bool retrigger)
{
    TriggerInternal(data, params, lane, retrigger);
    // Brings the output up to date at once, ahead of the next tick; with overshoot the level can
    // lie above 1, so the output is capped.
    params->outputs[0].value.SetLane(lane, std::min((float) params->level[lane], 1.0f));
    params->outputs[0].second.SetLane(lane, 0.0f);
}

// Picks one of three starts: a delay leaves the stage as it is, a retrigger attacks from the
// present level or by way of zero, and a first start with no attack time jumps to the peak and
// goes on to hold or decay.
void AnalogAdsr::TriggerInternal(const ModulationSourceData* data, AnalogAdsrSubRateParams* params, int lane,
                                 bool retrigger)
{
    ModulatorWithTriggerBase::Trigger(data, params, lane);
    const float amount = VoiceVariationAmount(data);
    const float delay = TimeSeconds(mDelayTime, data, params, AnalogAdsrSubRateParams::DelayVariation, amount)[lane];
    const bool delayed = delay >= kAnalogAdsrHalfTick;
    // Counts as the fraction still to go, 1 for the whole delay, so a delay time modulated
    // meanwhile stretches or shortens the rest.
    params->delayRemaining.SetLane(lane, delayed ? 1.0f : 0.0f);
    if(delayed)
        return;
    if(retrigger)
    {
        const bool toZero = StartsFromZero() && params->level[lane] != 0.0;
        params->stage.SetLane(lane, toZero ? AnalogAdsrSubRateParams::ToZero : AnalogAdsrSubRateParams::Attack);
        return;
    }
    if(TimeSeconds(mAttackTime, data, params, AnalogAdsrSubRateParams::AttackVariation, amount)[lane] != 0.0f)
    {
        params->stage.SetLane(lane, AnalogAdsrSubRateParams::Attack);
        return;
    }
    const bool hold = TimeSeconds(mHoldTime, data, params, AnalogAdsrSubRateParams::HoldVariation, amount)[lane] >=
                      kAnalogAdsrHalfTick;
    params->holdRemaining.SetLane(lane, hold ? 1.0f : 0.0f);
    params->stage.SetLane(lane, hold ? AnalogAdsrSubRateParams::Hold : AnalogAdsrSubRateParams::DecaySustain);
    params->level[lane] = 1.0 + (double) (Normalized(mAttackOvershoot, data)[lane] * 0.2f);
}

void AnalogAdsr::ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* block,
                                IntVectorBase activeMask)
{
    using S = AnalogAdsrSubRateParams;
    auto* params = static_cast<S*>(block);
    ModulatorTrigger* trigger = GetTrigger();
    const float amount = VoiceVariationAmount(data);
    const bool voiceData = data != nullptr && data->GetSoundingVoiceVector() != nullptr;

    // 1, 2: the switches and the trigger's crossings.
    const IntVectorBase loopValues = mLoop.GetValueWithModulationsInteger(data);
    // True when note-on triggering is offered but switched off; a closed gate then causes no
    // release, and the sustain ends by itself.
    const bool noteOnOff = trigger->IsTriggerAtNoteOnOffered() && trigger->GetTriggerAtNoteOn().GetRawValue() == 0;
    IntVectorBase fire(0);
    IntVectorBase release(0);
    trigger->ProcessSubRateShouldTriggerOrRelease(data, &params->trigger, fire, release, activeMask);
    // With voices the gate follows the notes. Without them the trigger's crossings take that part:
    // a fire opens it, a release closes it, and the release wins when both fall in one tick.
    if(voiceData)
        release = IntVectorBase(0); // every lane may be triggered in its release
    else
        params->gate = (fire | params->gate) & ~release;

    const FloatVectorBase delayTime = TimeSeconds(mDelayTime, data, params, S::DelayVariation, amount);
    const FloatVectorBase attackTime = TimeSeconds(mAttackTime, data, params, S::AttackVariation, amount);
    const FloatVectorBase holdTime = TimeSeconds(mHoldTime, data, params, S::HoldVariation, amount);
    const FloatVectorBase decayTime = TimeSeconds(mDecayTime, data, params, S::DecayVariation, amount);
    const FloatVectorBase releaseTime = TimeSeconds(mReleaseTime, data, params, S::ReleaseVariation, amount);
    const FloatVectorBase peak = FloatVectorBase(1.0f) + Normalized(mAttackOvershoot, data) * FloatVectorBase(0.2f);
    const FloatVectorBase sustain = Normalized(mSustainLevel, data);
    const FloatVectorBase releaseLevel = HasReleaseLevel() ? Normalized(mReleaseLevel, data) : FloatVectorBase(0.0f);
    const FloatVectorBase attackCurve = Normalized(mAttackCurve, data) * FloatVectorBase(100.0f);
    const FloatVectorBase decayCurve = Normalized(mDecayCurve, data) * FloatVectorBase(100.0f);
    const FloatVectorBase releaseCurve = Normalized(mReleaseCurve, data) * FloatVectorBase(100.0f);

    float targets[4];
    float times[4];
    float amounts[4];
    int32_t stages[4];
    for(int lane = 0; lane < 4; ++lane)
    {
        const bool active = activeMask[lane] == -1;
        const bool gate = params->gate[lane] != 0;
        const bool loop = loopValues[lane] != 0;
        const bool releasedAtStart = params->releasedAtStart[lane] != 0;
        const bool delaying = params->delayRemaining[lane] != 0.0f;
        const int stage = params->stage[lane];

        // 3, 4: fires from switching the loop or note-on triggering back, loop restarts, and voice releases.
        bool fired = fire[lane] != 0;
        // A held lane fires when the loop has just been switched off or note-on triggering
        // switched back on, seen by comparing the last tick's flags with the present values.
        if(gate && !noteOnOff && active && !releasedAtStart &&
           ((params->loopOn[lane] != 0 && !loop) || params->noteOnTriggered[lane] == 0))
            fired = true;
        // A looping lane starts again once its release has arrived. The exact comparison works
        // because the clamp below puts the level on the target itself.
        if(gate && active && loop && params->trigger.triggered[lane] != 0 && stage == S::Release && !delaying &&
           (float) params->level[lane] == releaseLevel[lane])
            fired = true;
        bool released = release[lane] != 0;
        // A closed gate releases the lane unless it is idle, already releasing, or in a mode that
        // reaches the release by itself. A lane still in its delay is released too, which cancels
        // the attack to come.
        if(active && !((stage == S::Idle && !delaying) || releasedAtStart || loop || noteOnOff || gate ||
                       (stage == S::Release && !delaying)))
            released = true;

        // 5 ... 7
        params->noteOnTriggered.SetLane(lane, noteOnOff ? 0 : -1);
        // Written after the tests above, which need the values of the last tick.
        params->loopOn.SetLane(lane, loop ? -1 : 0);
        if(fired)
        {
            params->trigger.triggered.SetLane(lane, -1);
            const bool delayed = delayTime[lane] >= kAnalogAdsrHalfTick;
            params->delayRemaining.SetLane(lane, delayed ? 1.0f : 0.0f);
            if(!delayed)
                params->stage.SetLane(lane, StartsFromZero() && params->level[lane] != 0.0 ? S::ToZero : S::Attack);
        }
        // Handled after the fire, so a lane that gets both ends in the release and the delay just
        // started is dropped.
        if(released)
        {
            params->delayRemaining.SetLane(lane, 0.0f);
            params->stage.SetLane(lane, S::Release);
        }

        // 8, 9: target, time and overshoot amount of the lane's stage.
        stages[lane] = active ? params->stage[lane] : S::Idle; // inactive lanes fall to 0 at once
        float curve = 0.0f;
        targets[lane] = 0.0f;
        times[lane] = 0.0f;
        switch(stages[lane])
        {
        // Hold keeps the attack's target and time, so the level follows a peak that is modulated
        // during the hold.
        case S::Attack:
        case S::Hold:
            targets[lane] = peak[lane];
            times[lane] = attackTime[lane];
            curve = attackCurve[lane];
            break;
        case S::DecaySustain:
            targets[lane] = sustain[lane];
            times[lane] = decayTime[lane];
            curve = decayCurve[lane];
            break;
        case S::Release:
            targets[lane] = releaseLevel[lane];
            times[lane] = releaseTime[lane];
            curve = releaseCurve[lane];
            break;
        // Idle and ToZero keep target 0 and time 0, which brings the level down in a single tick.
        default:
            break;
        }
        // A true sustain may approach its level without arriving. A stage that has to end needs an
        // aim at least 0.001 beyond the target, or the level might not come to equal it and the
        // stage change below would not follow.
        const bool sustains = stages[lane] == S::DecaySustain && !releasedAtStart && !loop && !noteOnOff;
        amounts[lane] = std::max(CalculateOvershoot(curve), sustains ? 0.0f : 0.001f);
    }

    // 10: the distance to the aim shrinks by max(k, 0.01) / (k + 1) over the stage time.
    const FloatVectorBase k(amounts[0], amounts[1], amounts[2], amounts[3]);
    const FloatVectorBase t(times[0], times[1], times[2], times[3]);
    // With k = 1 the ratio is 1 / 2: a lane going from 0 to 1 aims at 2, and its distance halves
    // from 2 to 1 over the stage time, which lands on 1. The floor of 0.01 keeps the logarithm
    // finite for k = 0.
    const FloatVectorBase ratio = Max(k, FloatVectorBase(0.01f)) / (k + FloatVectorBase(1.0f));
    // A time of 0 divides to minus infinity; the clamp in Exp2 makes the factor practically 0, so
    // the stage reaches its target in this tick.
    const FloatVectorBase m = VectorMath::VectorKernel::Log2(ratio) / (t * FloatVectorBase(kAnalogAdsrTicksPerSecond));
    const FloatVectorBase c = VectorMath::VectorKernel::Exp2(m); // clamps m to -127 ... 128
    float outputs[4];
    for(int lane = 0; lane < 4; ++lane)
    {
        const double old = params->level[lane];
        const double target = targets[lane];
        const double aim = (float) old < targets[lane] ? target + amounts[lane] : target - amounts[lane];
        double next = aim + (old - aim) * (double) c[lane];
        // Holds the level between its old value and the target, so it cannot pass the target and
        // comes to rest exactly on it; the stage ends below compare for equality.
        next = old <= target ? std::clamp(next, old, target) : std::clamp(next, target, old);
        params->level[lane] = next;
        outputs[lane] = std::min((float) next, 1.0f);
    }
    params->outputs[0].value = FloatVectorBase(outputs[0], outputs[1], outputs[2], outputs[3]);
    params->outputs[0].second = FloatVectorBase(0.0f);

    // 12 ... 16: delay, stage ends and hold.
    for(int lane = 0; lane < 4; ++lane)
    {
        if(activeMask[lane] != -1)
            continue;
        const float newLevel = (float) params->level[lane];
        const float delayBefore = params->delayRemaining[lane];
        if(delayBefore != 0.0f)
        {
            // Takes off one tick as a share of the delay: 0.4 s lasts 300 ticks, each 1 / 300. A
            // delay modulated down to 0 subtracts infinity and ends at once.
            const float left = std::max(delayBefore - kAnalogAdsrTick / delayTime[lane], 0.0f);
            // A NaN would fail the test against 0 and keep the lane delayed.
            params->delayRemaining.SetLane(lane, std::isnan(left) ? 0.0f : left);
            if(params->delayRemaining[lane] == 0.0f)
                params->stage.SetLane(lane, StartsFromZero() ? S::ToZero : S::Attack);
        }
        if(params->stage[lane] == S::ToZero && newLevel == 0.0f)
            params->stage.SetLane(lane, S::Attack);

        const float holdBefore = params->holdRemaining[lane];
        bool enteredHold = false;
        // stages holds the stage the level was computed for, while params->stage may have changed
        // since; both have to be Attack for the target to be the attack's peak.
        if(stages[lane] == S::Attack && params->stage[lane] == S::Attack && newLevel == targets[lane])
        {
            params->stage.SetLane(lane, S::Hold);
            // A hold under half a tick starts at 0, so the test below passes on to the decay in
            // this same tick.
            params->holdRemaining.SetLane(lane, holdTime[lane] >= kAnalogAdsrHalfTick ? 1.0f : 0.0f);
            enteredHold = true;
        }
        else
            params->holdRemaining.SetLane(lane, std::max(holdBefore - kAnalogAdsrTick / holdTime[lane], 0.0f));
        // A hold of 0.01 s loses 1 / 7.5 per tick and ends on the eighth tick after the entry.
        if(params->stage[lane] == S::Hold && (holdBefore != 0.0f || enteredHold) && params->holdRemaining[lane] == 0.0f)
            params->stage.SetLane(lane, S::DecaySustain);

        // In these cases the sustain does not wait for the gate to close: the lane releases on
        // reaching the sustain level.
        const bool endsSustain = params->releasedAtStart[lane] != 0 || loopValues[lane] != 0 || noteOnOff;
        if(stages[lane] == S::DecaySustain && params->stage[lane] == S::DecaySustain && newLevel == targets[lane] &&
           endsSustain)
            params->stage.SetLane(lane, S::Release);
    }
}

void AnalogAdsr::Store(VelkProtocolMessage::ADSR& message) const
{
    GetTrigger()->Store(*message.mutable_trigger());
    mLoop.StoreParameter(message.mutable_loop());
    mStartFrom.StoreParameter(message.mutable_start_from());
    mDelayTime.StoreParameter(message.mutable_delay_time_secs());
    mAttackTime.StoreParameter(message.mutable_attack_time_secs());
    mHoldTime.StoreParameter(message.mutable_hold_time_secs());
    mDecayTime.StoreParameter(message.mutable_decay_time_secs());
    mSustainLevel.StoreParameter(message.mutable_sustain_level_percent());
    mReleaseTime.StoreParameter(message.mutable_release_time_secs());
    if(HasReleaseLevel())
        mReleaseLevel.StoreParameter(message.mutable_release_level_percent());
    mAttackCurve.StoreParameter(message.mutable_attack_curve());
    mDecayCurve.StoreParameter(message.mutable_decay_curve());
    mReleaseCurve.StoreParameter(message.mutable_release_curve());
    mAttackOvershoot.StoreParameter(message.mutable_attack_overshoot_percent());
}

void AnalogAdsr::Recall(const VelkProtocolMessage::ADSR& message)
{
    GetTrigger()->Recall(message.trigger());
    mLoop.RecallParameter(message.loop());
    // An absent field would recall as 0, which is "Zero" here, while the default is 1, "Current
    // Value"; so the value is set directly and the parameter's modulations are removed.
    if(&message != &VelkProtocolMessage::ADSR::default_instance() && message.has_start_from())
        mStartFrom.RecallParameter(message.start_from());
    else
    {
        mStartFrom.SetValue(ParameterValue::Int32(1), Internal);
        DeleteAnalogAdsrModulations(mStartFrom);
    }
    mDelayTime.RecallParameter(message.delay_time_secs());
    mAttackTime.RecallParameter(message.attack_time_secs());
    mHoldTime.RecallParameter(message.hold_time_secs());
    mDecayTime.RecallParameter(message.decay_time_secs());
    mSustainLevel.RecallParameter(message.sustain_level_percent());
    mReleaseTime.RecallParameter(message.release_time_secs());
    if(HasReleaseLevel())
        mReleaseLevel.RecallParameter(message.release_level_percent());
    mAttackCurve.RecallParameter(message.attack_curve());
    mDecayCurve.RecallParameter(message.decay_curve());
    mReleaseCurve.RecallParameter(message.release_curve());
    mAttackOvershoot.RecallParameter(message.attack_overshoot_percent());
}
} // namespace Orvane
