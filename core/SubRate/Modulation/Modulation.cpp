/*
 * Computes what a routing adds to its target: the source's vector times a normalised intensity
 * times the caller's factor. The normalised intensity is cached in an atomic float, refreshed
 * whenever the intensity value or its descriptor changes, so the calculation reads one number and
 * leaves the descriptor alone. Both calculation paths obtain the intensity through a virtual call,
 * which is where the derived routing multiplies in its second source. Storing and recalling handle
 * the common part first, then the second source and the notes.
 */
#include "SubRate/Modulation/Modulation.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "SubRate/Modulation/ModulationContext.h"

namespace Orvane
{
namespace
{
// Never returns null: a missing target, target descriptor or intensity descriptor at any step of
// the chain ends in the shared dummy. RecallCommon relies on this when it dereferences the
// descriptor unchecked.
const ParameterDescriptor* IntensityDescriptorOfTarget(const ParameterBase* target)
{
    const ParameterDescriptor* descriptor = target != nullptr ? target->GetParameterDescriptor() : nullptr;
    const ParameterDescriptor* intensity =
        descriptor != nullptr ? descriptor->GetModulationIntensityDescriptor() : nullptr;
    return intensity != nullptr ? intensity : &DummyParameterDescriptor::sInstance;
}

// The dummy descriptor fails this cast, so a routing without a real intensity descriptor starts at
// 0.
int DefaultIntensityOf(const ParameterDescriptor* intensity)
{
    const auto* modulationIntensity = dynamic_cast<const ModulationIntensityParameterDescriptor*>(intensity);
    return modulationIntensity != nullptr ? modulationIntensity->GetDefaultValue() : 0;
}
} // namespace

ModulationNotesParameterDescriptor ModulationNotesParameterDescriptor::sInstance;

ModulationBase::ModulationBase(const char* name, ParameterBase* target, ModulationContext* context,
                               ModulationSourceCategory category)
    : ServerObject(name), routingContext(context), intensityDescriptor(IntensityDescriptorOfTarget(target)),
      sourceSelector("Source", context, category)
{
    RegisterParameter(sourceSelector);
    RegisterParameter(intensity, "Intensity", intensityDescriptor,
                      ParameterValue::Int32(DefaultIntensityOf(intensityDescriptor)), Enabled);
    // The cached factor starts at 0, so it is computed once here, after the intensity has received
    // its descriptor and default value.
    UpdateNormalizedIntensity();
}

ModulationBase::~ModulationBase()
{
    PrepareForDestruction();
    HandleObjectDestruction();
}

const ModulationSource* ModulationBase::FindSource(const ModulationSourceSelector& selector, ModulationSourceId id)
{
    // The request precedes the cache test, so a selector with nothing cached is asked to resolve
    // its source while this call still gets an answer from the slower lookup below.
    selector.RequestUpdateSource();
    if(const ModulationSource* cached = selector.GetSource())
        return cached;
    ModulationContext* context = selector.GetSelectorModulationContext();
    return context != nullptr ? context->GetModulationSource(id) : nullptr;
}

FloatVectorBase ModulationBase::CalculateImpl(const ParameterBase* target, const ModulationSourceData* data,
                                              FloatVectorBase factor) const
{
    const ModulationSourceId id = sourceSelector.GetSourceId();
    if(id == 0)
        return FloatVectorBase();
    // Dispatches to the override in Modulation, which may already include a second source. With a
    // normalised intensity of 0.5, a factor of 1 and a source value of 0.8, a lane ends up at 0.4.
    const FloatVectorBase gain = GetModulatedIntensityNormalized(target, data) * factor;
    const ModulationSource* source = FindSource(sourceSelector, id);
    // The identifier can be set while no object answers to it; the routing then contributes
    // nothing instead of failing.
    if(source == nullptr)
        return FloatVectorBase();
    return gain * source->GetValueVector(data, GetModulationSourceOutputIndex(id));
}

ModulationValue<FloatVectorBase> ModulationBase::CalculateImplValue(const ParameterBase* target,
                                                                    const ModulationSourceData* data,
                                                                    FloatVectorBase factor) const
{
    const ModulationSourceId id = sourceSelector.GetSourceId();
    if(id == 0)
        return {};
    const FloatVectorBase gain = GetModulatedIntensityNormalized(target, data) * factor;
    const ModulationSource* source = FindSource(sourceSelector, id);
    if(source == nullptr)
        return {};
    const ModulationValue<FloatVectorBase> value =
        source->GetModulationValueVector(data, GetModulationSourceOutputIndex(id));
    return {gain * value.value, gain * value.second};
}

FloatVectorBase ModulationBase::GetModulatedIntensityNormalized(const ParameterBase*, const ModulationSourceData*) const
{
    return FloatVectorBase(GetNormalizedIntensity());
}

bool ModulationBase::HasOutput(int index) const
{
    return index == 0;
}

int ModulationBase::GetVoiceSubRateCostEstimate() const
{
    // Depends on the source alone: a routing with a source and an intensity of 0 still counts its
    // full 200.
    return sourceSelector.GetSourceId() != 0 ? kVoiceSubRateCostEstimate : 0;
}

void ModulationBase::NotifyParameterDescriptorReassigned(ParameterBase* target)
{
    // The member pointer changes first because the final update takes its magnitude from it. That
    // update is needed even if the raw value survives: 50 is 0.5 against a magnitude of 100 but
    // 0.25 against 200.
    intensityDescriptor = IntensityDescriptorOfTarget(target);
    intensity.SetParameterDescriptor(intensityDescriptor);
    UpdateNormalizedIntensity();
}

void ModulationBase::StoreCommon(VelkProtocolMessage::Modulation& message) const
{
    sourceSelector.StoreModulationSource(message.mutable_source());
    // Copied from the source message that the line above has just filled, so the two lines cannot
    // be swapped.
    message.set_source_output_index(message.source().output_index());
    intensity.GetValueForStorage().ToMessageValue(message.mutable_intensity());
}

void ModulationBase::RecallCommon(const VelkProtocolMessage::Modulation& message)
{
    sourceSelector.RecallModulationSource(message.source(), message.source_output_index());
    // The type in which the intensity was stored depends on the descriptor. Converting a plain 0
    // to storage form reveals that type, and the message's number is then read with it.
    const ParameterValue::Type storedType =
        intensityDescriptor->ConvertValueToStorage(ParameterValue::Int32(0)).GetType();
    intensity.SetValueFromStorage(ParameterValue(message.intensity(), storedType));
}

ModulationContext* ModulationBase::GetAvailableTargetContext() const
{
    ModulationContext* own = routingContext;
    if(own == nullptr)
        return nullptr;
    // An identifier that no context in the chain claims gives a null owner. The loop's context is
    // never null, so such an owner simply never matches.
    const ModulationContext* sourceOwner = own->GetModulationSourceOwnerContext(sourceSelector.GetSourceId());
    const ModulationContext* intensityOwner = nullptr;
    // Only the derived routing has a second source; for a plain ModulationBase the intensity owner
    // stays null.
    if(const auto* modulation = dynamic_cast<const Modulation*>(this))
        intensityOwner =
            own->GetModulationSourceOwnerContext(modulation->GetIntensityModSourceSelector().GetSourceId());
    ModulationContext* context = own;
    // Stops at whichever owner is nearer. With contexts A, B and C from inner to outer, sources
    // owned by A and B give A, a source owned by B alone gives B, and no owner at all gives C.
    while(context != sourceOwner && context != intensityOwner && context->GetParent() != nullptr)
        context = context->GetParent();
    return context;
}

void ModulationBase::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    // The factor is refreshed before the base class handles the change, so whatever that triggers
    // already reads the new intensity.
    if(child == &intensity)
        UpdateNormalizedIntensity();
    ServerObject::HandleChildValueChanged(child, changeType);
}

void ModulationBase::UpdateNormalizedIntensity()
{
    const auto* modulationIntensity = dynamic_cast<const ModulationIntensityParameterDescriptor*>(intensityDescriptor);
    // A descriptor of another kind, the dummy included, has no magnitude; the inverse of 0 then
    // silences the routing whatever the raw value is.
    const double inverse = modulationIntensity != nullptr ? modulationIntensity->GetInverseMagnitude() : 0.0;
    // Relaxed order is enough because the float stands alone: no other data is published along
    // with it.
    normalizedIntensity.store(static_cast<float>(intensity.GetRawValue() * inverse), std::memory_order_relaxed);
}

Modulation::Modulation(const char* name, ParameterBase* parameter)
    : StorableServerObject<VelkProtocolMessage::Modulation, ModulationBase, false>(
          name, parameter, parameter != nullptr ? parameter->GetModulationContext() : nullptr,
          ModulationSourceCategoryAll),
      intensityModSourceSelector("Intensity Mod Source", GetRoutingModulationContext(), ModulationSourceCategoryAll)
{
    ConstructorCommon(GetRoutingModulationContext());
}

Modulation::~Modulation()
{
    PrepareForDestruction();
    HandleObjectDestruction();
}

void Modulation::ConstructorCommon(ModulationContext* context)
{
    intensityModSourceSelector.Initialize("Intensity Mod Source", context, ModulationSourceCategoryAll);
    RegisterParameter(intensityModSourceSelector);
    RegisterParameter(notes, "Notes", &ModulationNotesParameterDescriptor::sInstance, ParameterValue::String(""),
                      Enabled);
}

FloatVectorBase Modulation::GetModulatedIntensityNormalized(const ParameterBase*,
                                                            const ModulationSourceData* data) const
{
    const ModulationSourceId id = intensityModSourceSelector.GetSourceId();
    const FloatVectorBase normalized(GetNormalizedIntensity());
    // No second source means the plain intensity, whereas a second source that is set but cannot
    // be found silences the whole routing below. When found it scales: an intensity of 0.5 and a
    // value of 0.6 give 0.3.
    if(id == 0)
        return normalized;
    const ModulationSource* source = FindSource(intensityModSourceSelector, id);
    if(source == nullptr)
        return FloatVectorBase();
    return normalized * source->GetValueVector(data, GetModulationSourceOutputIndex(id));
}

void Modulation::Store(VelkProtocolMessage::Modulation& message) const
{
    StoreCommon(message);
    intensityModSourceSelector.StoreModulationSource(message.mutable_intensity_mod_source());
    // As in StoreCommon, the index comes out of the sub-message written just before, so the order
    // matters.
    message.set_intensity_mod_source_output_index(message.intensity_mod_source().output_index());
    message.set_notes(notes.GetRawValue());
}

void Modulation::Recall(const VelkProtocolMessage::Modulation& message)
{
    RecallCommon(message);
    intensityModSourceSelector.RecallModulationSource(message.intensity_mod_source(),
                                                      message.intensity_mod_source_output_index());
    notes.SetValue(ParameterValue::String(message.notes()), Internal);
}
} // namespace Orvane
