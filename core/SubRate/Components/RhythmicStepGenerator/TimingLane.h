#pragma once
#include "Database/DatabaseObject.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoManager.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/ValueParameters.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStep.h"

#include <string>

namespace Orvane
{
class ModulationSourceData;
class RhythmicStepGenerator;
class TempoResolutionParameterDescriptor;
struct TempoClock;
struct TimingLaneParams;

/** The factors of the "Speed Ratio" entries, "1/4" (0) to "4x" (10). */
extern const double SpeedRatioValues[11];

/** The clock of a rhythmic step generator (its child "Timing Lane", lane index 7): counts each timing step down per
    voice, in sub-rate ticks (TIME mode) or MIDI clocks of the voice's tempo clock (TEMPO mode), and at the end of a
    step moves to the next one and has the generator move its value lanes. Around each step boundary it runs a
    crossfade whose levels the value lanes read; it times the gate of each step, swings alternate subdivisions in
    TEMPO mode, scales lengths by its speed, skips steps by their probability ahead of time and counts the master
    duration down. Storable on its own (database type 14).

    Threads: parameters, steps and storage on the editing thread; the per-voice operations on the sub-rate thread,
    where they neither allocate nor lock. */
class TimingLane
    : public StorableServerObject<
          VelkProtocolMessage::TimingLane,
          DatabaseObject<RhythmicStepGeneratorLaneWithStepList<TimingStepList, VelkProtocolMessage::TimingLane>>, false>
{
public:
    enum Mode
    {
        ModeTime = 0,
        ModeTempo = 1,
    };
    enum CrossfadeType
    {
        CrossfadeOff = 0,
        CrossfadeTime = 1,
        CrossfadeTempo = 2,
    };

    /** "Speed Scaling": 1 to 10000 for the factors 0.01 to 100.00, stored as the factor, with a piecewise-linear
        taper and its own intensity descriptor. */
    class SpeedScaleParameterDescriptor : public BasicParameterDescriptor
    {
    public:
        SpeedScaleParameterDescriptor();
        const ParameterControlTaper* GetControlTaper() const override;

    private:
        PiecewiseLinearParameterControlTaper taper;
    };

    /** The intensity of a "Speed" modulation: 1 to 10000 for the factors 0.01 to 100.00, shown as "x" and the factor
        ("x1.00 (Off)" for 1.00). */
    class SpeedScaleParameterIntensity : public ModulationIntensityParameterDescriptor
    {
    public:
        explicit SpeedScaleParameterIntensity(const IntParameterDescriptor* target);
        int GetMinValue() const override;     // 1
        int GetMaxValue() const override;     // 10000
        int GetDefaultValue() const override; // 100 (x1.00)
        const ParameterControlTaper* GetControlTaper() const override;

    private:
        PiecewiseLinearParameterControlTaper taper;
    };

    /** "Speed": modulations multiply the factor. */
    class SpeedScaleParameter : public IntParameter
    {
    public:
        /** "Speed" / 100 times, for every modulation whose factor k is not 1, k to the power of its source's value
            for the voice; limited to 0.01 ... 100. Sub-rate safe. */
        float GetMultiplicativeModulatedValue(const SpeedScaleParameterDescriptor& descriptor,
                                              const ModulationSourceData* data, int voice) const;
    };

    /** generator may be null (a lane on its own); loopOnly as the generator's flag. */
    TimingLane(RhythmicStepGenerator* generator, bool loopOnly);
    ~TimingLane() override;

    std::string GetLaneTypeName() const override; // "Timing Lane "
    /** Once per state: the sequence control's note-on bookkeeping and the step list's start. */
    void PreStartPrep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params) override;
    /** Takes the master duration, sets up the position's step (as a delayed start when the state follows a master
        voice of another generator) and opens the gate. */
    void Start(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
               bool reset) override;
    /** One tick: counts the master duration, the step, the gate and the crossfade down. */
    void ProcessSubRate(const ModulationSourceData* data, int voice,
                        RhythmicStepGeneratorSubRateParams* params) override;
    /** Sets up the position's (mapped) step. */
    void OnStepChanged(const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params) override;

    /** Sets up step: its length, swing, crossfade and the look-ahead past steps that will not play. Nothing but the
        state's setup count for an empty list or a step that does not exist. The first flag has no effect. */
    void SetupStepImpl(int step, const ModulationSourceData* data, int voice,
                       RhythmicStepGeneratorSubRateParams* params, bool unused, bool delayedStart);
    /** Opens the gate of the step just set up: the pulse width of the remaining time. */
    void PostRSGAdvanceStep(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** An edited duration of the position's step restarts its remaining time at the new full length. */
    void CheckForLengthEdits(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** The step that will follow the position's step; steps that fail their probability are skipped (at most two,
        the position moving past them) and their length, divided by the speed, goes to skipped. */
    int ProbabilityLookAhead(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params,
                             double& skipped);
    void CalculateSwingOffsets(int step, const ModulationSourceData* data, int voice, TimingLaneParams& timing,
                               double skipped, const TempoClock* clock);
    void InitiateSetupStepCrossfades(int step, int nextStep, const ModulationSourceData* data, int voice,
                                     TimingLaneParams& timing, double skipped, const TempoClock* clock);
    /** The current step is a "Gate" step that holds: its successor is itself or the generator does not release. */
    bool IsGated(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params);
    /** The current step exists and is a "Rest" step. */
    bool CurrentStepIsARest(const ModulationSourceData* data, int voice,
                            RhythmicStepGeneratorSubRateParams* params) override;
    /** The speed factor for the voice: the ratio's in TEMPO mode, the modulated "Speed" in TIME mode. */
    double GetSpeedFactor(const ModulationSourceData* data, int voice) const;

    /** Every step's duration enablement for the mode. */
    void OnStepGenModeChanged(int mode);
    // "Mode": the generator's mode change and the enablement; "XFade Type": every step's crossfade enablement.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;
    /** The owning generator's step-time descriptor; "RSG Step Time" without a generator. */
    const RhythmicStepGeneratorDurationParameterDescriptor* GetMaxTimingStepTimeParameterDescriptor() const;
    const int32_t* GetAssociatedDatabaseTypes() const override; // {14}

    void Store(VelkProtocolMessage::TimingLane& message) const override;
    /** Settings, the steps anew (at most 64), then the sequence control. */
    void Recall(const VelkProtocolMessage::TimingLane& message) override;

    int GetModeValue() const { return mMode.GetRawValue(); }
    int GetCrossfadeTypeValue() const { return mCrossfadeType.GetRawValue(); }
    RhythmicStepGenerator* GetGenerator() const { return mGenerator; }
    StringParameter& GetNameParameter() { return mName; }
    IntParameter& GetMode() { return mMode; }
    IntParameter& GetSwing() { return mSwing; }
    IntParameter& GetSwingResolution() { return mSwingResolution; }
    IntParameter& GetCrossfadeType() { return mCrossfadeType; }
    SpeedScaleParameter& GetSpeed() { return mSpeed; }
    IntParameter& GetSpeedRatio() { return mSpeedRatio; }

    static FixedStringListParameterDescriptor sCrossfadeTypeDescriptor;   // "Modes" (crossfade type)
    static ScaledValueParameterDescriptor<10> sSwingPercentDescriptor;    // "Swing Percent", -30.0 to 30.0
    static TempoResolutionParameterDescriptor sSwingResolutionDescriptor; // "Swing Resolution"
    static FixedStringListParameterDescriptor sSpeedRatioDescriptor;      // "Speed Ratio"
    static SpeedScaleParameterDescriptor sSpeedScaleDescriptor;           // "Speed Scaling"

private:
    void RecallWhilePaused(const VelkProtocolMessage::TimingLane& message);
    void UpdateModeEnables();
    int PulseWidth(const ModulationSourceData* data, int voice, RhythmicStepGeneratorSubRateParams* params) const;
    bool IsStep(int step) const { return step >= 0 && step < mStepList.GetNumChildObjects(); }

    RhythmicStepGenerator* mGenerator;
    StringParameter mName;
    IntParameter mMode;
    IntParameter mSwing;
    IntParameter mSwingResolution;
    IntParameter mCrossfadeType;
    SpeedScaleParameter mSpeed;
    IntParameter mSpeedRatio;
};
} // namespace Orvane
