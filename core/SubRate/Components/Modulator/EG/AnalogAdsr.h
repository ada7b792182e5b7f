#pragma once
#include "Object/StorableServerObject.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedQuantizedTimeParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"
#include "SubRate/Components/Modulator/EG/EGParameterDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"

#include <array>

namespace Orvane
{
/** "Analog ADSR Time": integer milliseconds 0 ... 90000, shown in seconds, modulated by multiplication. */
class AnalogAdsrTimeParameterDescriptor : public MultiplicativelyModulatedQuantizedTimeParameterDescriptor
{
public:
    /** 0 at 0, 100 ms at 0.25, 1 s at 0.5, 5 s at 0.75, 90 s at 1. */
    class ControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        explicit ControlTaper(const AnalogAdsrTimeParameterDescriptor& descriptor);
    };

    AnalogAdsrTimeParameterDescriptor();
    const ParameterControlTaper* GetControlTaper() const override { return &taper; }

private:
    ControlTaper taper;
};

/** "EG Start From": "Zero" (0) or "Current Value" (1), stored as ADSR.StartFrom. */
class ParameterDescriptorEGStartFrom : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<VelkProtocolMessage::ADSR_StartFrom, int, 2, 0>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter(
                  {VelkProtocolMessage::ADSR::START_FROM_ZERO, VelkProtocolMessage::ADSR::START_FROM_CURRENT_VALUE})
        {
        }
    };
    ParameterDescriptorEGStartFrom();

    static const StorageConverter sStorageConverter;
    static const ParameterDescriptorEGStartFrom Instance;
};

/** How far beyond its target a stage aims, by curve in tenths (0 ... 100, and a guard entry): entry 0 is 40,
    entry i is 1 / (2^(i / 10) - 1), entries 100 and 101 are 0. */
extern const std::array<float, 102> OvershootAmountTable;
/** The per-voice time variations, indexed by a byte; about -0.945 ... 0.915. */
extern const float AnalogAdsrVariationTable[256];

/** The analog ADSR's block: the triggered block and, per lane, the envelope's state. */
struct alignas(16) AnalogAdsrSubRateParams : ModulatorWithTriggerBaseSubRateParams
{
    enum Stage : int32_t
    {
        Idle = 0,
        ToZero = 1,
        Attack = 2,
        Hold = 3,
        DecaySustain = 4,
        Release = 5,
    };
    enum VariationIndex
    {
        DelayVariation,
        AttackVariation,
        HoldVariation,
        DecayVariation,
        ReleaseVariation,
        kNumVariations
    };

    IntVectorBase releasedAtStart{0}; // masks: 0 or all bits
    FloatVectorBase variations[kNumVariations];
    IntVectorBase noteOnTriggered{0};
    IntVectorBase loopOn{0};
    IntVectorBase gate{0};
    IntVectorBase stage{0};
    FloatVectorBase delayRemaining{0.0f}; // 1 down to 0 while a delay runs
    FloatVectorBase holdRemaining{0.0f};  // 1 down to 0 during the hold
    alignas(16) double level[4]{};

    /** Everything of the lane but its variations. */
    void ClearOwnLane(int lane);
    void CopyLane(int to, int from, const AnalogAdsrSubRateParams& source);
};

/** An analog-style envelope: each tick the level approaches a point beyond its stage's target by a fixed fraction
    of the distance (the stage's curve choosing how far beyond) and stops at the target. Delay, attack (which may
    overshoot full level), hold, decay to sustain, release to a release level; optional looping, a restart from
    zero or from the current level, and per-voice variation of the five times. Stored as an ADSR message.

    Threads: construction, edits, Store and Recall on the editing thread; the block on the sub-rate thread. */
class AnalogAdsr
    : public StorableServerObject<VelkProtocolMessage::ADSR, ModulatorWithTriggerBase<AnalogAdsrSubRateParams>, false>
{
public:
    /** Without unipolar the levels are bipolar and "Release Level" is a child; with it the levels are unipolar
        and the release level stays 0. name is static. */
    AnalogAdsr(ServerObject* owner, bool offerTriggerAtNoteOn, const char* name, bool unipolar);
    ~AnalogAdsr() override;

    const char* GetModulatorTypeName() const override; // "Analog ADSR"
    ModulationSourceCategory GetModulationSourceCategory() const override;
    bool AllowTriggerInReleaseState() const { return true; }

    void InitializeVoiceVariation(const Voice* voice, ModulatorBaseSubRateParams* params, int variationIndex) override;
    void DoStartProcessing(const ModulationSourceData* data, ModulatorBaseSubRateParams* params, int lane) override;
    void Retrigger(const Voice* voice, ModulatorBaseSubRateParams* params, bool legato) override;
    void ProcessNoteOff(const Voice* voice, ModulatorBaseSubRateParams* params) override;
    using ModulatorWithTriggerBase::Trigger;
    void Trigger(const ModulationSourceData* data, AnalogAdsrSubRateParams* params, int lane, bool retrigger) override;
    void ProcessSubRate(const ModulationSourceData* data, ModulatorBaseSubRateParams* params,
                        IntVectorBase activeMask) override;

    void Store(VelkProtocolMessage::ADSR& message) const override;
    /** No reset first; absent fields read as their defaults, and no start_from as "Current Value". */
    void Recall(const VelkProtocolMessage::ADSR& message) override;

    bool HasReleaseLevel() const { return mReleaseLevel.GetParentObject() == this; }

    BoolParameter& GetLoop() { return mLoop; }
    BoolParameter& GetStartFrom() { return mStartFrom; }
    IntParameter& GetDelayTime() { return mDelayTime; }
    IntParameter& GetAttackTime() { return mAttackTime; }
    IntParameter& GetHoldTime() { return mHoldTime; }
    IntParameter& GetDecayTime() { return mDecayTime; }
    IntParameter& GetSustainLevel() { return mSustainLevel; }
    IntParameter& GetReleaseTime() { return mReleaseTime; }
    IntParameter& GetReleaseLevel() { return mReleaseLevel; }
    IntParameter& GetAttackCurve() { return mAttackCurve; }
    IntParameter& GetDecayCurve() { return mDecayCurve; }
    IntParameter& GetReleaseCurve() { return mReleaseCurve; }
    IntParameter& GetAttackOvershoot() { return mAttackOvershoot; }

    /** The overshoot amount of a curve in tenths (fractions interpolate), not yet limited below. */
    static float CalculateOvershoot(float curveTenths);

    static AnalogAdsrTimeParameterDescriptor TimeParamDesciptor;
    static ParameterDescriptorEGLevelBase AttackOvershootParamDescriptor;

private:
    void TriggerInternal(const ModulationSourceData* data, AnalogAdsrSubRateParams* params, int lane, bool retrigger);
    // 0.4 x "Master" x "Envelope" of the data's voice variation; 0 without settings.
    float VoiceVariationAmount(const ModulationSourceData* data) const;
    // The stage time of every lane in seconds, varied.
    FloatVectorBase TimeSeconds(const IntParameter& time, const ModulationSourceData* data,
                                const AnalogAdsrSubRateParams* params, int variation, float amount) const;
    FloatVectorBase Normalized(const IntParameter& parameter, const ModulationSourceData* data) const;
    bool StartsFromZero() const { return mStartFrom.GetRawValue() == 0; }

    BoolParameter mLoop;
    BoolParameter mStartFrom;
    IntParameter mDelayTime;
    IntParameter mAttackTime;
    IntParameter mHoldTime;
    IntParameter mDecayTime;
    IntParameter mSustainLevel;
    IntParameter mReleaseTime;
    IntParameter mReleaseLevel;
    IntParameter mAttackCurve;
    IntParameter mDecayCurve;
    IntParameter mReleaseCurve;
    IntParameter mAttackOvershoot;
};
} // namespace Orvane
