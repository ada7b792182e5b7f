#pragma once
#include "Object/ServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "SubRate/Fx/EffectSlotConfiguration.h"

#include <cstdint>

namespace VelkProtocolMessage
{
class ObjectInfo;
}

namespace Orvane
{
class EffectDspBase;
struct EffectBaseAudioRateParams;
struct ModulationChannelValues;

/** The parameter object of an effect, the base of every algorithm's effect: it keeps the configuration its slot
    gave, and the "Enable" and "Wet/Dry" parameters that the effect's feature flags ask for. Each sub-rate tick the
    slot asks it whether it is enabled and has it fill its audio-rate block.

    Threads: built and edited on control threads; the sub-rate operations (ProcessEnableParam, UpdateWetDryCoeffs,
    DoProcessSubRate) run on the sub-rate thread and must not allocate, lock or touch files. */
class EffectBase : public virtual ServerObject
{
public:
    enum WetDryParamType : int
    {
        WetDryUnipolar = 0, // 0 .. 100
        WetDryBipolar = 1,  // -100 .. 100
    };
    using FeatureFlags = uint32_t;
    static constexpr FeatureFlags kNoFeatures = 0;
    static constexpr FeatureFlags kFeatureEnable = 1u << 0; // registers "Enable"
    static constexpr FeatureFlags kFeatureWetDry = 1u << 1; // registers "Wet/Dry"

    /** Registers "Enable" (on) and "Wet/Dry" (wetDryDefault) for their feature flags, in this order. */
    EffectBase(const EffectSlotConfiguration& configuration, WetDryParamType wetDryType, int wetDryDefault,
               FeatureFlags features);
    ~EffectBase() override;

    /** The context reached through the configuration. */
    Context* GetContext() const override;
    /** Whether "Enable" is on (an effect without "Enable" counts as on). */
    virtual bool IsEffectEnabled() const;
    /** Appends the algorithm's category (when it has one) and then its name to additional_type. */
    virtual void UpdateManagedObjectInfo(VelkProtocolMessage::ObjectInfo& info) const;
    /** As IsEffectEnabled; effects may read the channel's values. Sub-rate thread. */
    virtual bool ProcessEnableParam(const ModulationChannelValues* values);
    /** Writes the wet and dry gains into the block. Sub-rate thread. */
    virtual void UpdateWetDryCoeffs(const ModulationChannelValues* values, EffectBaseAudioRateParams* params) = 0;
    virtual void DoEnable();                                                                                 // nothing
    virtual void DoDisable();                                                                                // nothing
    virtual void DoProcessSubRate(const ModulationChannelValues* values, EffectBaseAudioRateParams* params); // nothing
    /** The two-argument form. */
    virtual void DoProcessSubRate(const ModulationChannelValues* values, EffectBaseAudioRateParams* params,
                                  const EffectDspBase* dsp);

    /** The gains of an effect that lets the dry signal through unchanged: wet 0, dry full scale. */
    static void UpdateWetDryCoeffsBypass(const ModulationChannelValues* values, EffectBaseAudioRateParams* params);

    const EffectSlotConfiguration& GetConfiguration() const { return mConfiguration; }

protected:
    EffectSlotConfiguration mConfiguration;
    BoolParameter mEnable{"Effect Enable (unused)"};
    IntParameter mWetDry{"Wet/Dry (unused)"};
};
} // namespace Orvane
