#pragma once
#include "Object/ServerObject.h"
#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Parameter/ValueParameters.h"
#include "Object/StorableServerObject.h"
#include "SubRate/Modulation/ModulationSourceSelector.h"

#include "SubRate/Modulation/Modulation.pb.h"

#include <atomic>

namespace Orvane
{
class ModulationIntensityParameterDescriptor;

/** A modulation routing: a source selector ("Source"), an "Intensity" governed by the target parameter's
    modulation-intensity descriptor, and the intensity normalised by that descriptor's magnitude. Its contribution
    to the target for the four voices of a voice vector is the source's value times the normalised intensity.
    Threads: CalculateImpl and GetModulatedIntensityNormalized run on the sub-rate thread, never wait and do not
    allocate; everything else on control threads. */
class ModulationBase : public ServerObject
{
public:
    static constexpr int kVoiceSubRateCostEstimate = 200;

    ModulationBase(const char* name, ParameterBase* target, ModulationContext* context,
                   ModulationSourceCategory category);
    ~ModulationBase() override;

    /** The contribution of this routing: zeros without a source (or when it cannot be found), else the
        modulated intensity × factor × the source's value at the identifier's output. */
    FloatVectorBase CalculateImpl(const ParameterBase* target, const ModulationSourceData* data,
                                  FloatVectorBase factor) const;
    /** The same for sources that deliver two vectors; both are scaled. */
    ModulationValue<FloatVectorBase> CalculateImplValue(const ParameterBase* target, const ModulationSourceData* data,
                                                        FloatVectorBase factor) const;

    /** The normalised intensity in every lane. */
    virtual FloatVectorBase GetModulatedIntensityNormalized(const ParameterBase* target,
                                                            const ModulationSourceData* data) const;
    virtual bool HasOutput(int index) const;         // index 0 only
    virtual int GetVoiceSubRateCostEstimate() const; // 200 with a source, else 0

    /** The target's descriptor changed: the intensity follows the new intensity descriptor (clipped). */
    void NotifyParameterDescriptorReassigned(ParameterBase* target);
    void StoreCommon(VelkProtocolMessage::Modulation& message) const;
    void RecallCommon(const VelkProtocolMessage::Modulation& message);
    /** The context in which this routing's targets are offered: up from the own context to the first that owns
        one of its sources, or the outermost. */
    ModulationContext* GetAvailableTargetContext() const;

    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    ModulationSourceSelector& GetSourceSelector() { return sourceSelector; }
    const ModulationSourceSelector& GetSourceSelector() const { return sourceSelector; }
    IntParameter& GetIntensity() { return intensity; }
    float GetNormalizedIntensity() const { return normalizedIntensity.load(std::memory_order_relaxed); }
    ModulationContext* GetRoutingModulationContext() const { return routingContext; }

protected:
    /** The source of a selector: its cached one (asking for a resolution when there is none), else a direct
        lookup in its context; null when there is none. */
    static const ModulationSource* FindSource(const ModulationSourceSelector& selector, ModulationSourceId id);

private:
    void UpdateNormalizedIntensity();

    ModulationContext* routingContext;
    const ParameterDescriptor* intensityDescriptor;
    ModulationSourceSelector sourceSelector;
    IntParameter intensity;
    std::atomic<float> normalizedIntensity{0.0f};
};

/** The descriptor of routing notes: text of at most 256 characters. */
class ModulationNotesParameterDescriptor : public StringParameterDescriptor
{
public:
    ModulationNotesParameterDescriptor() : StringParameterDescriptor("Modulation Note", 256) {}
    static ModulationNotesParameterDescriptor sInstance;
};

/** A routing of a modulatable parameter, a child of it: adds a second source that scales the intensity ("Intensity
    Mod Source", any category) and free-text "Notes". Stored as the Modulation message. */
class Modulation : public StorableServerObject<VelkProtocolMessage::Modulation, ModulationBase, false>
{
public:
    /** A routing in the parameter's modulation context. */
    Modulation(const char* name, ParameterBase* parameter);
    ~Modulation() override;

    /** The normalised intensity times the intensity-modulation source's value (unchanged without one; zeros when it
        cannot be found). */
    FloatVectorBase GetModulatedIntensityNormalized(const ParameterBase* target,
                                                    const ModulationSourceData* data) const override;

    void Store(VelkProtocolMessage::Modulation& message) const override;
    void Recall(const VelkProtocolMessage::Modulation& message) override;

    ModulationSourceSelector& GetIntensityModSourceSelector() { return intensityModSourceSelector; }
    const ModulationSourceSelector& GetIntensityModSourceSelector() const { return intensityModSourceSelector; }
    StringParameter& GetNotes() { return notes; }

private:
    void ConstructorCommon(ModulationContext* context);

    ModulationSourceSelector intensityModSourceSelector;
    StringParameter notes;
};
} // namespace Orvane
