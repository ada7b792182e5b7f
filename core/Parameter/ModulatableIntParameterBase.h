#pragma once
#include "Parameter/ParameterBaseWithValue.h"
#include "Util/FloatVectorBase.h"

#include <atomic>

namespace VelkProtocolMessage
{
class BoolParameter;
class FloatParameter;
class IntParameter;
} // namespace VelkProtocolMessage

namespace Orvane
{
class ModulationIntensityParameterDescriptor;
class ModulationSourceData;

/** An int parameter that modulation routings can move: it keeps its value normalised by the magnitude of its
    descriptor's modulation-intensity descriptor, and gives the modulated value for the four voices of a voice vector
    (the sum of its routings' contributions, lane by lane). Owners store and recall it with the IntParameter,
    BoolParameter and FloatParameter messages.

    Threads: the four-lane operations run on the sub-rate thread and do not allocate; they require the descriptor to
    have a modulation-intensity descriptor. Everything else runs on control threads. */
class ModulatableIntParameterBase : public ParameterBaseWithValue<int>
{
public:
    using ParameterBaseWithValue<int>::ParameterBaseWithValue;

    /** clamp(normalized value + depth × Σ, lo, hi) per lane; Σ is 0 without data. */
    FloatVectorBase GetValueWithModulationsNormalized(const ModulationSourceData* data, FloatVectorBase depth) const;
    /** Σ: the routings' contributions summed lane by lane. */
    FloatVectorBase GetModulationsSumNormalized(const ModulationSourceData* data) const;
    /** The value in every lane without routings; else floor(magnitude × clamp(normalized + Σ, lo, hi) + 0.5). */
    IntVectorBase GetValueWithModulationsInteger(const ModulationSourceData* data) const;
    /** The normalized value moved by amount toward hi (amount > 0) or lo (amount < 0), plus Σ, clamped. */
    FloatVectorBase GetRelativeAdjustedValueWithModulationsNormalized(const ModulationSourceData* data,
                                                                      float amount) const;

    void StoreParameter(VelkProtocolMessage::IntParameter* message) const;
    void StoreParameter(VelkProtocolMessage::BoolParameter* message) const;
    void StoreParameter(VelkProtocolMessage::FloatParameter* message) const;
    void RecallParameter(const VelkProtocolMessage::IntParameter& message);
    void RecallParameter(const VelkProtocolMessage::BoolParameter& message);
    void RecallParameter(const VelkProtocolMessage::FloatParameter& message);

    /** Registers added routings with the modulation matrix of the context, then names children by position. */
    void HandleChildAdded(int index, int count) override;
    bool IsSynthesisParameter() const override; // true

    float GetNormalizedValue() const { return normalizedValue.load(std::memory_order_relaxed); }
    /** The descriptor's modulation-intensity descriptor, or null. */
    const ModulationIntensityParameterDescriptor* GetIntensityDescriptor() const
    {
        return intensityDescriptor.load(std::memory_order_acquire);
    }

protected:
    void ParameterDescriptorAssigned() override;
    /** Stores v and its normalized form. */
    void StoreIntValue(int v);
    /** Recomputes the normalized form of the value as it is, leaving the value itself untouched, so that the
        sub-rate thread may read it meanwhile. */
    void RefreshNormalizedValue();

private:
    std::atomic<float> normalizedValue{0.0f};
    std::atomic<const ModulationIntensityParameterDescriptor*> intensityDescriptor{nullptr};
};

/** A modulatable int parameter; a value of another kind stores 0. */
class IntParameter : public ModulatableIntParameterBase
{
public:
    using ModulatableIntParameterBase::ModulatableIntParameterBase;
    ~IntParameter() override;
    void SetParameterValueInternal(const ParameterValue& newValue) override;
};

/** A modulatable on/off parameter held as 0 or 1: a non-zero Int32 stores 1. */
class BoolParameter : public ModulatableIntParameterBase
{
public:
    using ModulatableIntParameterBase::ModulatableIntParameterBase;
    ~BoolParameter() override;
    void SetParameterValueInternal(const ParameterValue& newValue) override;
};
} // namespace Orvane
