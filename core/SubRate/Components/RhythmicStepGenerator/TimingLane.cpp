/*
 * Runs the step clock of a generator voice: each sub-rate tick counts down the master duration,
 * the current step, its gate and its crossfade. The running state lives in the voice's
 * TimingLaneParams, while the lane holds the parameters and steps. PreStartPrep picks the start
 * position, Start sets up the first step and its gate, and ProcessSubRate then moves from step to
 * step. A step is set up by SetupStepImpl, which looks ahead, then works out swing, then
 * crossfades. Step and gate times are clocks in Tempo mode and ticks otherwise; crossfade lengths
 * are ticks in both.
 */
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "MIDI/MidiTempo.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/StorageConverters/ScaledFloatParameterStorageConverter.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "Parameter/TextConverters/DecimalNumberParameterTextConverter.h"
#include "Parameter/TextConverters/NumberText.h"
#include "SubRate/Components/Modulator/EngineRandom.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Modulation/Modulation.h"
#include "SubRate/Modulation/ModulationContext.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "SubRate/Modulation/ModulationSourceData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Orvane
{
// Shares its index with the speed ratio names and the stored values below, so an entry must be
// added or moved in all three lists. Index 5 is normal speed. Step lengths are divided by the
// factor, so 2.0 halves them.
const double SpeedRatioValues[11] = {0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75, 1.0, 4.0 / 3.0, 1.5, 2.0, 3.0, 4.0};

namespace
{
constexpr double kTimingLaneFixedPointOne = 4294967296.0; // 1.0 in 32.32 fixed point

const char* const kTimingLaneCrossfadeTypeNames[] = {"Off", "Time", "Tempo"};
const char* const kTimingLaneSpeedRatioNames[] = {"1/4", "1/3", "1/2", "2/3", "3/4", "Normal",
                                                  "4/3", "3/2", "2x",  "3x",  "4x"};

const TableMappingStorageConverter<VelkProtocolMessage::XFadeType, int, 3, 1> kTimingLaneCrossfadeTypeConverter({
    VelkProtocolMessage::XFADE_TYPE_OFF,
    VelkProtocolMessage::XFADE_TYPE_TIME,
    VelkProtocolMessage::XFADE_TYPE_TEMPO,
});

const TableMappingStorageConverter<VelkProtocolMessage::SpeedRatio, int, 11, 5> kTimingLaneSpeedRatioConverter({
    VelkProtocolMessage::SPEED_RATIO_ONE_FOURTH,
    VelkProtocolMessage::SPEED_RATIO_ONE_THIRD,
    VelkProtocolMessage::SPEED_RATIO_ONE_HALF,
    VelkProtocolMessage::SPEED_RATIO_TWO_THIRDS,
    VelkProtocolMessage::SPEED_RATIO_THREE_FOURTHS,
    VelkProtocolMessage::SPEED_RATIO_NORMAL,
    VelkProtocolMessage::SPEED_RATIO_FOUR_THIRDS,
    VelkProtocolMessage::SPEED_RATIO_THREE_HALVES,
    VelkProtocolMessage::SPEED_RATIO_TWO_TIMES,
    VelkProtocolMessage::SPEED_RATIO_THREE_TIMES,
    VelkProtocolMessage::SPEED_RATIO_FOUR_TIMES,
});

const DecimalNumberParameterTextConverter kTimingLaneSpeedScaleText(100, false);
const ScaledFloatParameterStorageConverter<100> kTimingLaneSpeedScaleStorage;

/** The factor of a speed modulation's intensity: "x" and the factor with two decimals, " (Off)" at 1.00. */
class TimingLaneSpeedIntensityTextConverter : public ParameterTextConverter
{
public:
    std::string ConvertValueToText(int value) const override
    {
        char text[32];
        std::snprintf(text, sizeof text, "x%.2f", (double) value / 100.0);
        return value == 100 ? std::string(text) + " (Off)" : std::string(text);
    }
    // Undoes the display form: " x1.5" is trimmed, loses its "x" and becomes 150. Text that is not
    // a number gives 0, which lies below the intensity's minimum of 1.
    int ConvertTextToValue(const std::string& text) const override
    {
        std::string number = NumberText::Trim(text);
        if(!number.empty() && number[0] == 'x')
            number.erase(0, 1);
        double factor = 0.0;
        if(!NumberText::ParseDecimal(number, factor))
            return 0;
        return NumberText::RoundToIntSaturated(factor * 100.0);
    }
};

const TimingLaneSpeedIntensityTextConverter kTimingLaneSpeedIntensityText;

const TempoClock* TimingClockOf(const ModulationSourceData* data, const RhythmicStepGeneratorSubRateParams* params)
{
    return data != nullptr ? data->GetTempoClock(params->clockIndex) : nullptr;
}

// A missing clock reads as 0, so code that divides by this rate has to test it first.
double TimingClocksPerTick(const TempoClock* clock)
{
    return clock != nullptr ? clock->advanceClocks : 0.0;
}

// The clock position is 32.32 fixed point: a raw 0x180000000 is 1.5 clocks.
double TimingClockPosition(const TempoClock* clock)
{
    return clock != nullptr ? (double) clock->position / kTimingLaneFixedPointOne : 0.0;
}

// Rounding of a single-precision value, halves away from zero.
float TimingRoundHalfAway(float value)
{
    return std::round(value);
}
} // namespace

// Objects at this level are built in the order of their definitions. Keeping the descriptors below
// the converters and texts they point to means those exist before a descriptor can use them.
FixedStringListParameterDescriptor TimingLane::sCrossfadeTypeDescriptor("Modes", kTimingLaneCrossfadeTypeNames, 3,
                                                                        &kTimingLaneCrossfadeTypeConverter, false, 0);
ScaledValueParameterDescriptor<10> TimingLane::sSwingPercentDescriptor("Swing Percent", -30.0f, 30.0f, false, nullptr,
                                                                       false, false);
TempoResolutionParameterDescriptor TimingLane::sSwingResolutionDescriptor("Swing Resolution", true);
FixedStringListParameterDescriptor TimingLane::sSpeedRatioDescriptor("Speed Ratio", kTimingLaneSpeedRatioNames, 11,
                                                                     &kTimingLaneSpeedRatioConverter, true, 0);
TimingLane::SpeedScaleParameterDescriptor TimingLane::sSpeedScaleDescriptor;

// The value is the speed in hundredths, so 1 to 10000 stands for 0.01 to 100. The taper puts
// normal speed (100) at the middle of the control and gives each quarter above it a factor of ten:
// 10.00 at 0.75 and 100.00 at the end.
TimingLane::SpeedScaleParameterDescriptor::SpeedScaleParameterDescriptor()
    : BasicParameterDescriptor("Speed Scaling", 1, 10000, &kTimingLaneSpeedScaleText, ParameterDescriptor::NumericInt,
                               &kTimingLaneSpeedScaleStorage, false, false)
{
    taper.AddBreakPoint(0.0f, ParameterValue::Int32(1), 0.0f);
    taper.AddBreakPoint(0.5f, ParameterValue::Int32(100), 0.0f);
    taper.AddBreakPoint(0.75f, ParameterValue::Int32(1000), 0.0f);
    taper.AddBreakPoint(1.0f, ParameterValue::Int32(10000), 0.0f);
    SetModulationIntensityDescriptor(std::make_unique<SpeedScaleParameterIntensity>(this));
}

const ParameterControlTaper* TimingLane::SpeedScaleParameterDescriptor::GetControlTaper() const
{
    return &taper;
}

// The same range as the speed itself, but with the neutral factor 1.00 at about a third of the
// control's travel and 10.00 at about two thirds.
TimingLane::SpeedScaleParameterIntensity::SpeedScaleParameterIntensity(const IntParameterDescriptor* target)
    : ModulationIntensityParameterDescriptor(target, &kTimingLaneSpeedIntensityText, nullptr, 100)
{
    taper.AddBreakPoint(0.0f, ParameterValue::Int32(1), 0.0f);
    taper.AddBreakPoint(0.33f, ParameterValue::Int32(100), 0.0f);
    taper.AddBreakPoint(0.67f, ParameterValue::Int32(1000), 0.0f);
    taper.AddBreakPoint(1.0f, ParameterValue::Int32(10000), 0.0f);
}

int TimingLane::SpeedScaleParameterIntensity::GetMinValue() const
{
    return 1;
}

int TimingLane::SpeedScaleParameterIntensity::GetMaxValue() const
{
    return 10000;
}

int TimingLane::SpeedScaleParameterIntensity::GetDefaultValue() const
{
    // A factor of 1.00, with which a modulation leaves the speed as it is.
    return 100;
}

const ParameterControlTaper* TimingLane::SpeedScaleParameterIntensity::GetControlTaper() const
{
    return &taper;
}

float TimingLane::SpeedScaleParameter::GetMultiplicativeModulatedValue(const SpeedScaleParameterDescriptor&,
                                                                       const ModulationSourceData* data,
                                                                       int voice) const
{
    float speed = (float) GetRawValue() / 100.0f;
    const std::vector<Object*>* children = GetChildList();
    if(data != nullptr && children != nullptr)
        for(const Object* child : *children)
        {
            const auto* modulation = static_cast<const ModulationBase*>(child);
            // The intensity's magnitude is 10000: the normalised intensity times 100 is the factor.
            const float factor = modulation->GetModulatedIntensityNormalized(this, data)[voice & 3] * 100.0f;
            // One to any power is one, so the source need not be looked up.
            if(factor == 1.0f)
                continue;
            const ModulationSourceSelector& selector = modulation->GetSourceSelector();
            const ModulationSourceId id = selector.GetSourceId();
            if(id == 0)
                continue;
            const ModulationSource* source = selector.GetSource();
            if(source == nullptr)
            {
                // The selector has no source at hand yet: ask for an update, and meanwhile find
                // the source through the modulation context so that this call can already use it.
                // If that fails too, the modulation is left out.
                selector.RequestUpdateSource();
                ModulationContext* context = selector.GetSelectorModulationContext();
                source = context != nullptr ? context->GetModulationSource(id) : nullptr;
            }
            if(source == nullptr)
                continue;
            const float value = source->GetValueVector(data, GetModulationSourceOutputIndex(id))[voice & 3];
            speed *= std::pow(factor, value);
        }
    // The lower bound also keeps the speed above zero, since step lengths are divided by it.
    return std::clamp(speed, 0.01f, 100.0f);
}

// The generator may be null, and the methods test it before use. The speed parameters start at
// factor 1: 100 hundredths and ratio index 5.
TimingLane::TimingLane(RhythmicStepGenerator* generator, bool loopOnly)
    : StorableServerObject("Timing Lane", RhythmicStepGeneratorSubRateParams::kTimingLaneIndex, loopOnly),
      mGenerator(generator)
{
    mStepList.SetOwningLane(this);
    RegisterParameter(mName, "Name", &NameStringParameterDescriptor::Instance, ParameterValue::String("Timing Lane"),
                      Enabled);
    RegisterParameter(mMode, "Mode", &ClassicVectorEG::sSequenceModeParameterDescriptor,
                      ParameterValue::Int32(ModeTempo), Enabled);
    RegisterParameter(mSwing, "Swing", &sSwingPercentDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mSwingResolution, "Swing Resolution", &sSwingResolutionDescriptor, ParameterValue::Int32(5),
                      Enabled);
    RegisterParameter(mCrossfadeType, "XFade Type", &sCrossfadeTypeDescriptor, ParameterValue::Int32(CrossfadeTime),
                      Enabled);
    RegisterParameter(mSpeed, "Speed", &sSpeedScaleDescriptor, ParameterValue::Int32(100), Enabled);
    RegisterParameter(mSpeedRatio, "Speed Ratio", &sSpeedRatioDescriptor, ParameterValue::Int32(5), Enabled);
    UpdateModeEnables();
}

TimingLane::~TimingLane()
{
    PrepareForDestruction();
}

std::string TimingLane::GetLaneTypeName() const
{
    return "Timing Lane ";
}

// Mirrors GetSpeedFactor: Tempo mode reads the speed ratio and the other modes read the free
// speed. Swing is worked out in Tempo mode only.
void TimingLane::UpdateModeEnables()
{
    const bool tempo = GetModeValue() == ModeTempo;
    mSwing.SetEnabled(tempo);
    mSwingResolution.SetEnabled(tempo);
    mSpeedRatio.SetEnabled(tempo);
    mSpeed.SetEnabled(!tempo);
}

// The gate length in percent of the step. Without a generator it is 100, so the gate lasts as long
// as the step and its end silences nothing.
int TimingLane::PulseWidth(const ModulationSourceData* data, int voice,
                           RhythmicStepGeneratorSubRateParams* params) const
{
    return mGenerator != nullptr ? mGenerator->GetStepPulseWidth(data, voice, params) : 100;
}

// The number by which step lengths are divided: ratio index 8 (2.0) turns a step of 24 clocks into
// 12. The clamp keeps a modulated ratio inside the table.
double TimingLane::GetSpeedFactor(const ModulationSourceData* data, int voice) const
{
    if(GetModeValue() == ModeTempo)
        return SpeedRatioValues[std::clamp(mSpeedRatio.GetValueWithModulationsInteger(data)[voice & 3], 0, 10)];
    return mSpeed.GetMultiplicativeModulatedValue(sSpeedScaleDescriptor, data, voice);
}

// Does nothing while preStarted is set, so a second call cannot choose the start step again after
// the first has placed it.
void TimingLane::PreStartPrep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    TimingLaneParams& timing = params->timing;
    if(timing.preStarted)
        return;
    mSequenceControl.PreStartPrep(data, voice, params);
    mStepList.Start(data, voice, params);
    timing.preStarted = true;
}

// Sets the master period, the clock origin, the first step and its gate, in that order. The step
// comes after the origin because swing is measured from it, and the gate comes last because it is
// a share of the step length just computed.
void TimingLane::Start(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                       bool reset)
{
    TimingLaneParams& timing = params->timing;
    const bool tempo = GetModeValue() == ModeTempo;
    const TempoClock* clock = TimingClockOf(data, params);
    // The addition keeps what is left of the previous master period.
    if(mGenerator != nullptr)
    {
        RhythmicStepGeneratorMasterControl& master = mGenerator->GetMasterControl();
        if(tempo)
        {
            // In clocks: a multiplier of 2 on a note of 24 clocks adds 48. The clamp keeps a
            // modulated note inside the table.
            const int multiplier =
                master.GetMasterDurationNoteMultiplier().GetValueWithModulationsInteger(data)[voice & 3];
            const int note =
                std::clamp(master.GetMasterDurationNote().GetValueWithModulationsInteger(data)[voice & 3], 0, 24);
            timing.masterRemaining += multiplier * MidiTempo::sBaseNoteClockTable[note];
        }
        else
            timing.masterRemaining += master.GetMasterDurationInSubrateIntervals(data, voice);
        timing.masterDuration = timing.masterRemaining;
    }
    if(tempo && clock != nullptr)
    {
        // Kept as a whole number and a fraction, because a single float would lose fractions of a
        // clock once the position grows large.
        timing.startClockWhole = (int32_t) (clock->position >> 32);
        timing.startClockFraction = (float) ((double) (clock->position & 0xffffffffu) / kTimingLaneFixedPointOne);
    }

    const RhythmicStepGeneratorSubRateParams* master = params->masterState;
    // A voice lines up with the master voice only if this is no reset, the master state has
    // already started, and it belongs to both another generator and another voice. Only Tempo mode
    // acts on the result.
    const bool delayedStart = !reset && master != nullptr && master->generator != params->generator &&
                              master->started && master->voiceId != params->voiceId;
    const int step =
        mSequenceControl.MappedStepListIndex(timing.position.step, data, voice, params, &timing.position.mapIndex);
    SetupStepImpl(step, data, voice, params, false, delayedStart);

    // A pulse width of 50 on a step of 24 clocks gives a gate of 12. The progress and release
    // level are cleared so that nothing of an earlier gate goes on.
    timing.gateLength = (float) (PulseWidth(data, voice, params) * 0.01 * timing.stepRemaining);
    timing.gateRemaining = timing.gateLength;
    timing.gateProgress = 0.0f;
    timing.releaseLevel = 0.0f;
}

// Sets up the step at the present position without touching the gate, which keeps its earlier
// length.
void TimingLane::OnStepChanged(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    TimingLaneParams& timing = params->timing;
    const int step =
        mSequenceControl.MappedStepListIndex(timing.position.step, data, voice, params, &timing.position.mapIndex);
    SetupStepImpl(step, data, voice, params, false, false);
}

// Makes the given mapped step the current one. Swing has to be known before the crossfades, since
// both it and the skipped time enter the step length. An invalid step, or one without a valid
// successor, returns early with the countdowns as they were; stepSetups has been counted by then.
void TimingLane::SetupStepImpl(int step, const ModulationSourceData* data, int voice,
                               RhythmicStepGeneratorSubRateParams* params, bool, bool delayedStart)
{
    TimingLaneParams& timing = params->timing;
    ++params->stepSetups;
    if(!IsStep(step))
        return;
    timing.currentStep = step;
    double skipped = 0.0;
    // May move the position past steps that do not play; their time is returned in skipped and
    // lengthens the current step.
    const int nextStep = ProbabilityLookAhead(data, voice, params, skipped);
    if(!IsStep(nextStep))
        return;

    const bool tempo = GetModeValue() == ModeTempo;
    const TempoClock* clock = TimingClockOf(data, params);
    if(tempo)
    {
        // Set before the swing calculation, which takes the step's start from it.
        timing.setupClock = TimingClockPosition(clock);
        CalculateSwingOffsets(step, data, voice, timing, skipped, clock);
        InitiateSetupStepCrossfades(step, nextStep, data, voice, timing, skipped, clock);
        const RhythmicStepGeneratorSubRateParams* master = params->masterState;
        if(delayedStart && master != nullptr)
        {
            // Line up with the 12-clock (eighth-note) grid of the master voice.
            timing.masterRemaining = master->timing.masterRemaining;
            timing.masterDuration = master->timing.masterDuration;
            // Example: 17 clocks after the master's start lie 5 past the grid, so toGrid is 7 and
            // a longer step starts at once, 5 clocks shorter, as if begun on the last grid line.
            // At 20 clocks toGrid is 4, and the step waits silently for 4 clocks that are added to
            // its length.
            const double sinceMasterStart =
                timing.setupClock - ((double) master->timing.startClockWhole + master->timing.startClockFraction);
            const int64_t fixed = std::llround(sinceMasterStart * kTimingLaneFixedPointOne);
            // The shift rounds towards minus infinity and the remainder of a negative number is
            // negative, hence the correction: -1.5 splits into -2 and 0.5, wraps to 10.5 and
            // leaves 1.5 clocks to the grid.
            int64_t whole = (fixed >> 32) % 12;
            if(whole < 0)
                whole += 12;
            const double fraction = (double) (uint32_t) (fixed & 0xffffffff) / kTimingLaneFixedPointOne;
            const double toGrid = 12.0 - ((double) whole + fraction);
            if(toGrid > 6.0 && timing.stepRemaining > toGrid)
            {
                timing.stepDuration -= 12.0 - toGrid;
                timing.stepRemaining -= 12.0 - toGrid;
                timing.delayedStartCountdown = 0.0;
            }
            else
            {
                // ProcessSubRate counts this delay down and raises the fade-in level when it ends;
                // until then both levels stay at 0.
                timing.stepDuration += toGrid;
                timing.stepRemaining += toGrid;
                timing.delayedStartCountdown = toGrid;
                timing.fadeOutLevel = 0.0f;
                timing.fadeInLevel = 0.0f;
                if(mGenerator != nullptr)
                    mGenerator->SilenceForDelayedStart(params);
            }
        }
    }
    else
        InitiateSetupStepCrossfades(step, nextStep, data, voice, timing, skipped, clock);
    // A rest is silent from its first tick on, also on the tick that sets it up.
    if(CurrentStepIsARest(data, voice, params))
        timing.fadeInLevel = 0.0f;

    // The raw values of the step at the unmapped position are recorded, because
    // CheckForLengthEdits compares that same step with them on later ticks.
    if(TimingStep* unmapped = mStepList.GetChild(timing.position.step))
    {
        timing.recordedLength =
            tempo ? unmapped->GetDurationNote().GetRawValue() : unmapped->GetDurationTime().GetRawValue();
        timing.recordedMultiplier = unmapped->GetDurationNoteMultiplier().GetRawValue();
    }
}

// Finds the step to follow the current one, letting at most two steps fail their probability. The
// time of failed steps is added to skipped and then divided by the speed: failures of 12 and 24
// clocks at speed 2 give 18. An invalid successor is returned unchanged. The caller must pass
// skipped as 0.
int TimingLane::ProbabilityLookAhead(const ModulationSourceData* data, int voice,
                                     RhythmicStepGeneratorSubRateParams* params, double& skipped)
{
    LaneSequencePositionData& position = params->timing.position;
    const auto lookAhead = [&]
    {
        return mSequenceControl.GetLookAheadOneStepIndex(position.step, data, voice, params, &position.mapIndex,
                                                         &position);
    };
    int next = lookAhead();
    if(!IsStep(next))
        return next;
    const bool tempo = GetModeValue() == ModeTempo;
    const auto plays = [&](int step)
    {
        const int probability = mStepList.GetChild(step)->GetProbability(data, voice);
        // Probability 0 is settled without a draw, so the random word does not advance.
        if(probability == 0)
            return false;
        uint32_t& state = params->randomState[0];
        state = EngineRandom::Next(state);
        // Scales the word to whole numbers from 0 to 10000, the unit being a hundredth of a
        // percent. Probability 50 plays on draws up to 5000, and 100 plays on every draw.
        const float draw = TimingRoundHalfAway((float) (int32_t) state * 2.3282598e-06f + 4999.9f);
        return draw <= 100.0f * (float) probability;
    };
    const auto length = [&](int step)
    {
        const TimingStep* timingStep = mStepList.GetChild(step);
        return tempo ? (double) timingStep->GetStepLengthInClocks(data, voice)
                     : (double) timingStep->GetStepTimeInSubrateIntervals(data, voice);
    };
    if(!plays(next))
    {
        skipped += length(next);
        // Moves the position itself onto the failed step, so the next look-ahead starts from
        // there.
        mSequenceControl.GetNextStepIndex(data, voice, params, &position, nullptr);
        next = lookAhead();
        // A second failure is skipped too; the step after it plays whatever its probability.
        if(IsStep(next) && !plays(next))
        {
            skipped += length(next);
            mSequenceControl.GetNextStepIndex(data, voice, params, &position, nullptr);
            next = lookAhead();
        }
    }
    skipped /= GetSpeedFactor(data, voice);
    return next;
}

// Swing moves the boundary between two steps: this step gains the shift and the next one gives it
// back, so the pair keeps its total length. The shift planned for this step by the previous one is
// taken over first.
void TimingLane::CalculateSwingOffsets(int step, const ModulationSourceData* data, int voice, TimingLaneParams& timing,
                                       double skipped, const TempoClock* clock)
{
    timing.swingOffset = timing.nextSwingOffset;
    timing.nextSwingOffset = 0.0f;
    const TimingStep* timingStep = mStepList.GetChild(step);
    if(timingStep == nullptr)
        return;
    const double clocksPerTick = TimingClocksPerTick(clock);
    // Where the step starts, in whole clocks since the lane started.
    const float start = TimingRoundHalfAway(
        (float) (timing.swingOffset + (timing.nextCrossfadeLength * 0.5 * clocksPerTick + timing.setupClock) -
                 ((double) timing.startClockFraction + (double) timing.startClockWhole)));
    const double end = skipped + timingStep->GetStepLengthInClocks(data, voice);
    const int resolution = std::clamp(mSwingResolution.GetValueWithModulationsInteger(data)[voice & 3], 0, 7);
    const int m = MidiTempo::sTempoResolutionClockTable[resolution];
    // The step ends on an odd multiple of the resolution.
    if((int) ((m + end + start) * 4.0) % (8 * m) == 0)
    {
        // The factor is 1/300: a raw swing of 150 at m = 12 shifts the boundary by about 6 clocks,
        // and a negative swing moves it earlier.
        const float shift = (float) mSwing.GetRawValue() * (float) m * 0.0033333334f;
        timing.swingOffset += shift;
        timing.nextSwingOffset = -shift;
    }
}

// Works out the step's length and two crossfades: the one into this step, planned when the
// previous step was set up, and the one out of it, planned here from this step's own settings. The
// planned values wait in the next... fields until the following call takes them over.
void TimingLane::InitiateSetupStepCrossfades(int step, int nextStep, const ModulationSourceData* data, int voice,
                                             TimingLaneParams& timing, double skipped, const TempoClock* clock)
{
    const TimingStep* current = mStepList.GetChild(step);
    const TimingStep* next = mStepList.GetChild(nextStep);
    if(current == nullptr || next == nullptr)
        return;
    timing.crossfadeLength = timing.nextCrossfadeLength;
    timing.fadeOutShape = timing.nextFadeOutShape;
    timing.fadeInShape = timing.nextFadeInShape;
    // Only a step that was heard has something to fade out. After a rest the fade-in level is 0
    // and the fade-out level keeps its value.
    if(timing.fadeInLevel > 0.0f)
        timing.fadeOutLevel = 1.0f;
    timing.fadeInLevel = 0.0f;
    const double clocksPerTick = TimingClocksPerTick(clock);
    timing.crossfadeClockRate = clocksPerTick;
    const double inverseSpeed = 1.0 / GetSpeedFactor(data, voice);
    const bool tempo = GetModeValue() == ModeTempo;
    // With a clock that stands still or is missing, lengths in ticks become 0 instead of dividing
    // by zero.
    const auto toTicks = [clocksPerTick](double clocks) { return clocksPerTick > 0.0 ? clocks / clocksPerTick : 0.0; };

    double currentClocks = 0.0;
    double currentLength = 0.0;
    double nextLength = 0.0;
    if(tempo)
    {
        currentClocks = current->GetStepLengthInClocks(data, voice);
        const double nextClocks = next->GetStepLengthInClocks(data, voice);
        // Each of the two steps keeps at least one clock.
        if(timing.swingOffset + currentClocks < 1.0)
        {
            // What one offset gains the other loses, so the two steps together keep their length.
            // Offset -8 on a 6-clock step leaves -2, so the excess is 3: the offset becomes -5 and
            // the step lasts 1 clock.
            const float excess = (float) (1.0 - (timing.swingOffset + currentClocks));
            timing.swingOffset += excess;
            timing.nextSwingOffset -= excess;
        }
        if(timing.nextSwingOffset + nextClocks < 1.0)
        {
            const float excess = (float) (1.0 - (timing.nextSwingOffset + nextClocks));
            timing.nextSwingOffset += excess;
            timing.swingOffset -= excess;
        }
        currentLength = toTicks(currentClocks + timing.swingOffset);
        nextLength = toTicks(nextClocks + timing.nextSwingOffset);
    }
    else
    {
        currentLength = current->GetStepTimeInSubrateIntervals(data, voice);
        nextLength = next->GetStepTimeInSubrateIntervals(data, voice);
    }
    const double scaledCurrent = currentLength * inverseSpeed;
    const double scaledNext = nextLength * inverseSpeed;

    double crossfadeTime = 0.0; // ticks
    // Both kinds end up in ticks; with the crossfade off the time stays 0 and the next boundary is
    // a hard switch.
    const int crossfadeType = GetCrossfadeTypeValue();
    if(crossfadeType == CrossfadeTempo)
        crossfadeTime = toTicks(current->GetCrossfadeLengthInClocks(data, voice));
    else if(crossfadeType == CrossfadeTime)
        crossfadeTime = current->GetCrossfadeTimeInSubrateIntervals(data, voice);

    // A crossfade never runs longer than twice the shorter neighbour less 12 ticks.
    const int crossfade =
        (int) std::min<double>(timing.crossfadeLength, std::max(0.0, 2.0 * std::min(scaledCurrent, scaledNext) - 12.0));
    // With neighbours of 20 and 50 ticks the limit is 2 * 20 - 12 = 28; neighbours of 6 ticks or
    // less allow none.
    timing.crossfadeLength = crossfade;
    // The outgoing crossfade is scaled by the speed like the steps, and cannot exceed the time
    // both steps leave after the incoming one. The next set-up limits it again, when that step's
    // own successor is known.
    const double plannedExact =
        std::min(std::max(scaledNext + scaledCurrent - crossfade, 0.0), crossfadeTime * inverseSpeed);
    const int planned = (int) plannedExact;
    timing.nextCrossfadeLength = planned;
    if(crossfade != 0)
    {
        timing.crossfadeActive = true;
        timing.crossfadeRemaining = crossfade;
    }
    else
    {
        // Without a crossfade the new step is at full level at once and the old one is gone.
        timing.fadeOutLevel = 0.0f;
        timing.fadeInLevel = 1.0f;
    }

    // Half of each crossfade lies on either side of its boundary; an overshoot of the previous step carries over.
    const double length =
        tempo ? inverseSpeed * (currentClocks + timing.swingOffset + 0.5 * clocksPerTick * (crossfade - planned)) +
                    skipped
              : scaledCurrent + (crossfade - plannedExact) * 0.5 + skipped;
    // Example outside Tempo mode: a step of 100 ticks with 20 ticks of crossfade in and 10 out
    // lasts 100 + 5 = 105. The old stepRemaining is normally zero or slightly negative here;
    // adding it keeps late ticks from piling up into drift.
    timing.stepRemaining = std::max(length, 0.0) + timing.stepRemaining;
    timing.stepDuration = timing.stepRemaining;
    // Keeps the crossfade from outlasting a step shorter than itself.
    if(tempo ? timing.stepRemaining < crossfade * clocksPerTick : timing.stepRemaining < crossfade)
        timing.crossfadeRemaining = (int) (tempo ? toTicks(timing.stepRemaining) : timing.stepRemaining);

    // Taken from this step but used at the next boundary, together with the crossfade length
    // planned above.
    timing.nextFadeOutShape = (float) current->GetFadeOutShapeValue(data, voice) * 0.01f;
    timing.nextFadeInShape = (float) current->GetFadeInShapeValue(data, voice) * 0.01f;
}

// Restarts the gate from the new step length, so it must run after SetupStepImpl has set
// stepRemaining.
void TimingLane::PostRSGAdvanceStep(const ModulationSourceData* data, int voice,
                                    RhythmicStepGeneratorSubRateParams* params)
{
    TimingLaneParams& timing = params->timing;
    timing.gateLength = (float) (PulseWidth(data, voice, params) * 0.01 * timing.stepRemaining);
    timing.gateRemaining = timing.gateLength;
    timing.gateProgress = 0.0f;
    timing.releaseLevel = 0.0f;
}

// Lets an edit of the playing step's length take effect at once: the countdown and the gate
// restart with the new length. Raw values are compared, so modulation of the length does not
// restart the step.
void TimingLane::CheckForLengthEdits(const ModulationSourceData* data, int voice,
                                     RhythmicStepGeneratorSubRateParams* params)
{
    TimingLaneParams& timing = params->timing;
    TimingStep* step = mStepList.GetChild(timing.position.step);
    if(step == nullptr)
        return;
    const bool tempo = GetModeValue() == ModeTempo;
    const int length = tempo ? step->GetDurationNote().GetRawValue() : step->GetDurationTime().GetRawValue();
    const int multiplier = step->GetDurationNoteMultiplier().GetRawValue();
    if(length == timing.recordedLength && multiplier == timing.recordedMultiplier)
        return;
    timing.stepRemaining = tempo ? (double) step->GetStepLengthInClocks(data, voice)
                                 : (double) step->GetStepTimeInSubrateIntervals(data, voice);
    timing.gateLength = (float) (PulseWidth(data, voice, params) * timing.stepRemaining * 0.01);
    timing.gateRemaining = timing.gateLength;
    timing.recordedLength = length;
    timing.recordedMultiplier = multiplier;
}

// Tells whether a step of type Gate is still held. It holds until the generator is releasing, and
// beyond that if the step's successor is the step itself. Other step types are not held.
bool TimingLane::IsGated(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    TimingLaneParams& timing = params->timing;
    const TimingStep* current = mStepList.GetChild(timing.currentStep);
    if(current == nullptr || current->GetStepType() != TimingStep::StepTypeGate)
        return false;
    const int successor = mSequenceControl.GetLookAheadOneStepIndex(timing.position.step, data, voice, params,
                                                                    &timing.position.mapIndex, &timing.position);
    return successor == timing.currentStep || mGenerator == nullptr || !mGenerator->IsReleasing(params);
}

bool TimingLane::CurrentStepIsARest(const ModulationSourceData*, int, RhythmicStepGeneratorSubRateParams* params)
{
    const TimingStep* current = mStepList.GetChild(params->timing.currentStep);
    return current != nullptr && current->GetStepType() == TimingStep::StepTypeRest;
}

// Advances the voice by one tick. The numbered parts depend on their order, and several end the
// tick early: in Tempo mode an expired master period does, and in any mode so does a held gate
// step or the start of a new step.
void TimingLane::ProcessSubRate(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params)
{
    if(mStepList.GetNumChildObjects() == 0 || !params->started)
        return;
    TimingLaneParams& timing = params->timing;
    const bool tempo = GetModeValue() == ModeTempo;
    const TempoClock* clock = TimingClockOf(data, params);

    // 1. The time of this tick: one tick, or the clocks the voice's tempo clock moved.
    double elapsed = 1.0;
    double clockPosition = 0.0;
    if(tempo)
    {
        // Without a clock no time passes in Tempo mode.
        elapsed = clock != nullptr ? (double) clock->advance / kTimingLaneFixedPointOne : 0.0;
        clockPosition = TimingClockPosition(clock);
        if(timing.delayedStartCountdown > 0.0)
        {
            // During the delay the levels are forced to 0 on each tick; when it runs out the step
            // enters at full level.
            timing.delayedStartCountdown -= elapsed;
            if(timing.delayedStartCountdown <= 0.0)
                timing.fadeInLevel = 1.0f;
            else
            {
                timing.fadeOutLevel = 0.0f;
                timing.fadeInLevel = 0.0f;
            }
        }
        // The clock may have moved back since the set-up. Pulling the mark along keeps the time
        // since set-up, used for the gate progress, from being negative.
        if(timing.setupClock > clockPosition)
            timing.setupClock = clockPosition;
    }

    // 2. A position left beyond a step list shortened under it starts again from the start step.
    if(!IsStep(timing.position.step))
    {
        timing.position.initialised = false;
        SetupStepImpl(mStepList.Start(data, voice, params), data, voice, params, false, false);
        return;
    }

    // 3.
    CheckForLengthEdits(data, voice, params);

    // 4. The master duration.
    bool masterEndsThisTick = false;
    // Counted down even when the master duration is not in use, so switching it on finds a running
    // count.
    timing.masterRemaining -= elapsed;
    if(mGenerator != nullptr && mGenerator->GetUseMaster().GetRawValue() != 0)
    {
        if(tempo)
        {
            // A rest this small counts as finished. The reset replaces the work of this tick,
            // hence the return.
            if(timing.masterRemaining <= 0.017)
            {
                mGenerator->DurationExpirationReset(data, voice, params);
                return;
            }
            // Less is left than one tick covers, so the period runs out on the next tick at this
            // tempo. The step part then starts no new step that the reset would cut off right
            // away.
            masterEndsThisTick = elapsed > timing.masterRemaining;
        }
        else if(timing.masterRemaining <= 0.0)
            mGenerator->DurationExpirationReset(data, voice, params);
    }

    // 5. The step.
    timing.stepRemaining -= elapsed;
    if(timing.stepRemaining <= 0.0 && !(tempo && masterEndsThisTick))
    {
        if(IsGated(data, voice, params))
        {
            // In Tempo mode a held step repeats its whole length, so a release takes effect on a
            // multiple of it: -0.2 clocks left of 24 become 23.8. Otherwise the count stays at 0
            // and the release is noticed on the next tick.
            if(tempo)
                timing.stepRemaining += timing.stepDuration;
            else
                timing.stepRemaining = 0.0;
            return;
        }
        if(timing.position.running)
        {
            // A solo step is written into the position and plays over and over; -1 means there is
            // none and the sequence advances normally.
            int next = mSequenceControl.GetSoloStepIndex();
            if(next != -1)
                timing.position.step = next;
            else
                next =
                    mSequenceControl.GetNextStepIndex(data, voice, params, &timing.position, &timing.position.mapIndex);
            if(mGenerator != nullptr)
            {
                bool takeMasterStep = true;
                mGenerator->AdvanceStepMasterSeqControl(data, voice, params, takeMasterStep);
            }
            SetupStepImpl(next, data, voice, params, false, false);
            if(mGenerator != nullptr)
                mGenerator->AdvanceStep(data, voice, params);
            // Last, because the gate is a share of the step length just set up and the pulse width
            // is asked of the generator after it has advanced.
            PostRSGAdvanceStep(data, voice, params);
            return;
        }
        // The sequence has ended: the value lanes fade out over three ticks.
        timing.fadeOutLevel = 0.0f;
        timing.fadeInLevel = std::max(timing.fadeInLevel - 0.34f, 0.0f);
        return;
    }

    // 6. The gate.
    if(timing.gateProgress < 1.0f)
    {
        timing.gateRemaining -= (float) elapsed;
        if(timing.gateRemaining <= 0.0f)
        {
            // A held step keeps its gate open; the return also skips the crossfade and progress
            // parts. Outside Tempo mode the remainder is pinned at 0, so the gate ends on the
            // first tick after the hold.
            if(IsGated(data, voice, params))
            {
                if(!tempo)
                    timing.gateRemaining = 0.0f;
                return;
            }
            timing.gateProgress = 1.0f;
            // At 100 percent the gate ends with the step, so the levels carry on into the next
            // crossfade. A shorter gate stops the crossfade and starts the release.
            if(PulseWidth(data, voice, params) < 100)
            {
                if(mGenerator != nullptr)
                    mGenerator->OnPulseWidthElapsed(data, voice, params);
                timing.crossfadeActive = false;
                // The release takes three ticks: a level of 1 goes to 0.67 here, then to 0.67 *
                // 0.33 = 0.22, then to 0.
                timing.releaseLevel = 0.67f;
                timing.fadeOutLevel *= 0.67f;
                timing.fadeInLevel *= 0.67f;
            }
        }
        else if(!tempo || clockPosition - timing.setupClock > 0.000020833333)
            timing.gateProgress = 1.0f - timing.gateRemaining / timing.gateLength;
    }
    else if(timing.releaseLevel > 0.0f)
    {
        timing.releaseLevel = std::max(timing.releaseLevel - 0.34f, 0.0f);
        timing.fadeOutLevel *= timing.releaseLevel;
        timing.fadeInLevel *= timing.releaseLevel;
    }

    // 7. The crossfade.
    if(timing.crossfadeActive)
    {
        int remaining = timing.crossfadeRemaining;
        if(GetCrossfadeTypeValue() == CrossfadeTempo)
        {
            // Follow a tempo change since the crossfade was set up.
            const double clocksPerTick = TimingClocksPerTick(clock);
            // The remaining ticks are rescaled so that the clocks still to cover stay the same: 40
            // ticks at 0.1 clocks per tick become 20 at 0.2.
            if(clocksPerTick > 0.0)
                remaining = (int) (remaining * timing.crossfadeClockRate / clocksPerTick);
            timing.crossfadeClockRate = clocksPerTick;
        }
        timing.crossfadeRemaining = remaining - 1;
        if(remaining < 3 || timing.crossfadeLength < 1)
        {
            // The last ticks are cut short so that the levels land exactly on 0 and 1.
            timing.crossfadeActive = false;
            timing.fadeOutLevel = 0.0f;
            timing.fadeInLevel = 1.0f;
        }
        else
        {
            // The part of the crossfade still to come, falling from 1 towards 0. Shape 0 is a
            // straight line; at m = 0.5 shape 1 gives 0.25 and shape -1 gives 0.75, while the ends
            // 0 and 1 do not move. A fade-out level already at 0 is left alone, since there is
            // nothing to fade.
            const float m = (float) (remaining - 1) / (float) timing.crossfadeLength;
            if(timing.fadeOutLevel > 0.0f)
                timing.fadeOutLevel = (m * m - m) * timing.fadeOutShape + m;
            const float q = 1.0f - m;
            // The same curve run upwards over the elapsed part.
            timing.fadeInLevel = (q * q - q) * timing.fadeInShape + q;
        }
    }

    // 8., 9.
    timing.stepProgress = timing.stepDuration > 0.0 ? (float) (1.0 - timing.stepRemaining / timing.stepDuration) : 1.0f;
    // Repeated at the end of the tick because the crossfade above may have raised the level of a
    // rest.
    if(CurrentStepIsARest(data, voice, params))
        timing.fadeInLevel = 0.0f;
}

void TimingLane::OnStepGenModeChanged(int mode)
{
    for(int i = 0; i < mStepList.GetNumChildObjects(); ++i)
        mStepList.GetChild(i)->OnStepGenModeChanged(mode);
}

// A mode change goes to the generator when there is one, otherwise straight to the steps, and then
// switches the lane's own enables. A new crossfade type is passed on to the steps. The base class
// is told in either case.
void TimingLane::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(child == &mMode)
    {
        if(mGenerator != nullptr)
            mGenerator->OnStepGenModeChanged(GetModeValue());
        else
            OnStepGenModeChanged(GetModeValue());
        UpdateModeEnables();
    }
    else if(child == &mCrossfadeType)
        for(int i = 0; i < mStepList.GetNumChildObjects(); ++i)
            mStepList.GetChild(i)->OnCrossfadeTypeChanged(GetCrossfadeTypeValue());
    StorableServerObject::HandleChildValueChanged(child, changeType);
}

const RhythmicStepGeneratorDurationParameterDescriptor* TimingLane::GetMaxTimingStepTimeParameterDescriptor() const
{
    if(mGenerator != nullptr)
        return mGenerator->GetMaxTimingStepTimeParameterDescriptor();
    return &RhythmicStepGenerator::GetStepTimeParameterDescriptor();
}

const int32_t* TimingLane::GetAssociatedDatabaseTypes() const
{
    // Static, because the caller receives a pointer that must outlive the call.
    static const int32_t types[] = {14, 0};
    return types;
}

void TimingLane::Store(VelkProtocolMessage::TimingLane& message) const
{
    message.set_name(mName.GetRawValue());
    StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
    mStepList.Store(*message.mutable_steps());
    mMode.StoreParameter(message.mutable_mode());
    mSwing.StoreParameter(message.mutable_swing_signed_percent());
    mSwingResolution.StoreParameter(message.mutable_swing_resolution());
    mCrossfadeType.StoreParameter(message.mutable_crossfade_type());
    mSpeed.StoreParameter(message.mutable_speed_multiplier());
    mSpeedRatio.StoreParameter(message.mutable_speed_ratio());
    mSequenceControl.Store(*message.mutable_sequence_control());
}

void TimingLane::Recall(const VelkProtocolMessage::TimingLane& message)
{
    // The steps are replaced and relinked as a whole: the slot above keeps the sub-rate thread away meanwhile.
    PauseSubrateWhileRunningTask([&] { RecallWhilePaused(message); });
}

// Replaces the lane's contents and has to run inside the pause set up by Recall. The order
// matters: parameters first, then new steps, then the links and owners, and the sequence control
// last, when its step list is complete.
void TimingLane::RecallWhilePaused(const VelkProtocolMessage::TimingLane& message)
{
    const bool isDefault = &message == &VelkProtocolMessage::TimingLane::default_instance();
    mName.SetValue(ParameterValue::String(message.name()), Internal);
    RecallCopiedFromUuid(message.copied_from_uuid());
    mMode.RecallParameter(message.mode());
    mSwing.RecallParameter(message.swing_signed_percent());
    mSwingResolution.RecallParameter(message.swing_resolution());
    mCrossfadeType.RecallParameter(message.crossfade_type());
    // A message without a speed leaves the present one, whereas one without a speed ratio sets
    // index 5, normal speed.
    if(!isDefault && message.has_speed_multiplier())
        mSpeed.RecallParameter(message.speed_multiplier());
    if(!isDefault && message.has_speed_ratio())
        mSpeedRatio.RecallParameter(message.speed_ratio());
    else
        mSpeedRatio.SetValue(ParameterValue::Int32(5), Internal);
    UpdateModeEnables();

    if(const int count = mStepList.GetNumChildObjects(); count > 0)
        mStepList.DeleteChildObjects(0, count, Internal);
    // Steps beyond the list's capacity are dropped. The count also never exceeds the message's, so
    // the index used in the recall loop stays valid for the message.
    const int wanted = std::min(message.steps_size(), mStepList.GetMaxNumObjects());
    if(wanted > 0)
        mStepList.CreateChildObjectsAt(-1, wanted, Internal);
    for(int i = 0; i < mStepList.GetNumChildObjects(); ++i)
        mStepList.GetChild(i)->Recall(message.steps(i));

    // Written only when it changes: the sub-rate thread reads the links.
    if(mSequenceControl.GetStepList() != &mStepList || mStepList.GetSequenceControl() != &mSequenceControl)
        AssociateStepList();
    for(int i = 0; i < mStepList.GetNumChildObjects(); ++i)
    {
        TimingStep* step = mStepList.GetChild(i);
        // The steps were just created, so they still need their owner; their enables are refreshed
        // after it is set.
        step->SetOwningLane(this);
        step->UpdateTimeTempoParamEnables();
    }
    mSequenceControl.Recall(message.sequence_control());
}
} // namespace Orvane
