#pragma once
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Components/Modulator/EG/EGTimeParameterDescriptor.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <array>
#include <cstdint>

namespace Orvane
{
struct ModulationMacroAdjustments;

/** The envelope state of a voice vector: the trigger's block, then per lane the running segment. The envelope level
    of a lane is output 0's value; output 0's jump is the step an instant segment made in its tick. A segment moves
    a phase (1.31 fixed point, 2^31 = its end) through one row of the curve table from the start level by delta. */
struct alignas(16) EGSubRateParams : ModulatorWithTriggerBaseSubRateParams
{
    enum EGState : int32_t
    {
        NotStarted = 0,
        Attack = 1,
        Decay = 2,
        Slope = 3,
        Sustain = 4,
        Release = 5,
        End = 6,
    };

    alignas(16) float targetLevel[4]{};           // where the running segment heads
    alignas(16) int32_t stageTicks[4]{};          // the stage time last evaluated
    alignas(16) float releaseTimeAdjustment[4]{}; // added to the release time's adjustment; 0 after the start
    alignas(16) int32_t duration[4]{};            // ticks of the running segment
    alignas(16) int32_t elapsed[4]{};             // ticks run in it
    alignas(16) uint32_t phaseIncrement[4]{};     // 2^31 / max(duration, 1)
    alignas(16) uint32_t phase[4]{};
    alignas(16) float startLevel[4]{};
    alignas(16) float delta[4]{};      // target level - start level
    alignas(16) int32_t curve[4]{};    // row of the curve table, 0 ... 10
    alignas(16) int32_t stage[4]{};    // an EGState
    alignas(16) int32_t instant[4]{};  // all bits set when the segment started with zero ticks
    alignas(16) int32_t endStamp[4]{}; // the sub-rate tick count at the end of the release, plus the modulo

    /** The lane's segment fields, cleared when the lane starts. */
    void ClearOwnLane(int lane);
    /** The base and trigger fields of the lane, then the envelope's. */
    void CopyLane(int to, int from, const EGSubRateParams& source);
};

/** The envelope generator of the ADSR and of the multi-stage envelope: a start level and four timed stages
    (attack, decay, slope, release), each with a time in ticks, a curve and a target level, and a sustain between
    slope and release. Each tick moves every running lane one step along its stage's curve; targets and times are
    evaluated again on every tick, so edits and modulations act on a running envelope. Triggers come from the
    "Trigger" child, releases from note-off, from the end of the slope when the envelope does not sustain, or, at
    channel level, from the trigger source falling back through its threshold. While the envelope serves as a built-in
    modulation, the voices' macro adjustments scale its times and sustain level.

    The constructor initializes every parameter but registers none: each subclass registers those it shows and then
    calls ResetParamValues.

    Threads: construction, edits, Store and Recall on the editing thread (edits reach a running envelope as sub-rate
    transactions); the tick, the starts, Trigger, the stage moves and ProcessNoteOff on the sub-rate thread. */
class EGBase : public ModulatorWithTriggerBase<EGSubRateParams>
{
public:
    static constexpr int kNumCurves = 11;
    static constexpr int kCurveTableSize = 1026;
    /** Row k, entry i (0 ... 1024): f_k(i / 1024) with f_k(x) = (1 - a^x) / (1 - a), a = 2^-k for k = 1 ... 10 and
        a = 2/3 for k = 0; entry 1025 is 1, read by the interpolation at a segment's end. */
    using CurveTableRows = std::array<std::array<float, kCurveTableSize>, kNumCurves>;
    static const CurveTableRows CurveTable;

    /** The time of a stage, in ticks of the envelope. */
    class EGTimeParameter : public IntParameter
    {
    public:
        using IntParameter::IntParameter;
        ~EGTimeParameter() override;
    };

    /** The parameters of one timed stage. */
    struct EGStageParams
    {
        EGTimeParameter time;
        IntParameter curve;
        IntParameter level;

        /** Time 0, curve 0, level 0, modulations deleted. */
        void Reset();
    };

    enum StageIndex
    {
        AttackStage = 0,
        DecayStage = 1,
        SlopeStage = 2,
        ReleaseStage = 3,
    };

    /** name is static; owner is the object whose modulation context the trigger's source uses; subRateModulo >= 1. */
    EGBase(const char* name, ServerObject* owner, int subRateModulo, bool bipolarLevels, bool offerTriggerAtNoteOn);
    ~EGBase() override;

    const char* GetModulatorTypeName() const override;                     // "EG"
    ModulationSourceCategory GetModulationSourceCategory() const override; // EG
    int GetSubRateCost() const override;                                   // 1000
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;
    /** Releases the voice's lane unless the trigger offers trigger at note-on and it is off. */
    void ProcessNoteOff(const Voice* voice, ModulatorBaseSubRateParams* params) override;
    /** Change the use count inside a sub-rate transaction and wait for it; the count never goes below 0. */
    void IncrementUsedAsBuiltInModulation() override;
    void DecrementUsedAsBuiltInModulation() override;

    using ModulatorWithTriggerBase<EGSubRateParams>::Trigger;
    /** Starts the lane from the start level at the first stage with a non-zero time (or sustains or releases when
        attack, decay and slope are all 0). */
    void Trigger(const ModulationSourceData* data, EGSubRateParams* params, int lane) override;

    /** The trigger's reset, then the base times and curves, deleting modulations; levels are the subclass's. */
    virtual void ResetParamValues();
    /** The time of stage s (1 attack, 2 decay, 3 and 4 slope, else release) in ticks for the lane, with the
        adjustment of the lane's current stage. */
    virtual int GetModulatedTimeTicks(int stage, const ModulationSourceData* data, EGSubRateParams* params,
                                      int lane) const;
    /** The level of stage s (1 attack, 2 break, 3 and 4 sustain, else release), normalized, for the lane. */
    virtual float GetModulatedLevel(int stage, const ModulationSourceData* data, int lane) const;
    /** Whether lanes in release or end may be retriggered by the threshold trigger: true. */
    virtual bool AllowTriggerInReleaseState() const;
    virtual void MoveToNextEGStage(const ModulationSourceData* data, EGSubRateParams* params, int lane);
    virtual void MoveToSustainOrRelease(const ModulationSourceData* data, EGSubRateParams* params, int lane);
    virtual int CalculateReleaseHalfDamperTimeTicks(const ModulationSourceData* data, EGSubRateParams* params,
                                                    int ticks, int lane) const; // ticks unchanged
    virtual float CalculateStartLevel(const ModulationSourceData* data, int lane) const;
    virtual float CalculateAttackLevel(const ModulationSourceData* data, int lane) const;
    virtual bool ShouldAttackTimeModAdjustModulation() const; // false
    virtual bool IsMacroControlled() const;                   // the use count is not 0

    /** Nothing once the lane releases or has ended; else the release segment from the current output. */
    void MoveToRelease(const ModulationSourceData* data, EGSubRateParams* params, int lane);

    IntParameter& GetStartLevel() { return mStartLevel; }
    EGStageParams& GetStageParams(StageIndex index) { return mStages[index]; }
    const EGStageParams& GetStageParams(StageIndex index) const { return mStages[index]; }
    const EGTimeParameterDescriptor& GetStageTimeDescriptor() const { return mStageTimeDescriptor; }
    const EGTimeParameterDescriptor& GetReleaseTimeDescriptor() const { return mReleaseTimeDescriptor; }

protected:
    /** Sets a parameter and deletes its modulations. */
    static void ResetParameter(IntParameter& parameter, int value);
    /** Starts a segment of the lane from its current output towards level over ticks, along the curve's value with
        modulations. */
    void StartSegment(const ModulationSourceData* data, EGSubRateParams* params, int lane, float level, int ticks,
                      const IntParameter& curveParameter) const;
    /** The adjustment tables when the envelope is macro-controlled for the data, else null. */
    const ModulationMacroAdjustments* GetMacroAdjustmentsFor(const ModulationSourceData* data) const;
    const IntParameter& CurveOfStage(int stage) const;
    bool TriggerAtNoteOnIsOff() const; // offered and off

    // Declared before the parameters that name them, so that they outlive those parameters.
    EGTimeParameterDescriptor mStageTimeDescriptor;
    EGTimeParameterDescriptor mReleaseTimeDescriptor;
    IntParameter mStartLevel;
    EGStageParams mStages[4];
};
} // namespace Orvane
