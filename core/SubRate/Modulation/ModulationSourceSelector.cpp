/*
 * Resolves a source identifier into a counted pointer that the sub-rate side can read without
 * waiting. SetParameterValueInternal publishes the identifier, then UpdateSource gives back the
 * old source and looks the new one up in the context. Recalling a message and validating both
 * change the value through SetValue. A lookup that finds nothing leaves the cache null, and
 * RequestUpdateSource then sends the same resolution through the edit queue and on to the sub-rate
 * queue.
 */
#include "SubRate/Modulation/ModulationSourceSelector.h"
#include "Engine/EditTransactionFifo.h"
#include "Engine/SubrateTransactionFifo.h"
#include "Object/Context.h"
#include "SubRate/Modulation/BuiltInModulationSources.h"
#include "SubRate/Modulation/ModulationContext.h"

#include "SubRate/Modulation/ModulationSource.pb.h"

namespace Orvane
{
ModulationSourceSelector::ModulationSourceSelector(const char* name, ModulationContext* modulationContext,
                                                   ModulationSourceCategory category)
    : ParameterBaseWithValue<int>(name)
{
    Initialize(name, modulationContext, category);
}

ModulationSourceSelector::~ModulationSourceSelector()
{
    // No deferred resolution reaches the selector from here on.
    PrepareForDestruction();
    // Gives back the count held on the cached source, which would otherwise still list a destroyed
    // selector as its user.
    ReleaseSource();
}

void ModulationSourceSelector::Initialize(const char* name, ModulationContext* modulationContext,
                                          ModulationSourceCategory category)
{
    context = modulationContext;
    const ParameterDescriptor* descriptor = context != nullptr ? &context->GetSourceDescriptor(category) : nullptr;
    InitializeValue(name, descriptor, ParameterValue::Int32(0), Enabled);
}

void ModulationSourceSelector::StoreModulationSource(VelkProtocolMessage::ModulationSource* message) const
{
    if(message == nullptr)
        return;
    const ParameterValue stored = GetParameterDescriptor()->ConvertValueToStorage(ParameterValue::Int32(value));
    message->set_type(stored.GetType() == ParameterValue::Type::Int32 ? stored.GetInt32() : 0);
    // The output index comes from the identifier itself, because the stored type does not carry
    // it.
    message->set_output_index(GetModulationSourceOutputIndex(value));
}

void ModulationSourceSelector::RecallModulationSource(const VelkProtocolMessage::ModulationSource& message,
                                                      int fallbackOutputIndex)
{
    const ParameterValue recalled =
        GetParameterDescriptor()->ConvertValueFromStorage(ParameterValue::Int32(message.type()));
    const int base = recalled.GetType() == ParameterValue::Type::Int32 ? recalled.GetInt32() : 0;
    // An index of 0 counts as not given: with base 40 and fallback 2, a message index of 0 yields
    // 42, while an index of 1 yields 41.
    const int output = message.output_index() != 0 ? message.output_index() : fallbackOutputIndex;
    SetValue(ParameterValue::Int32(base + output), Internal);
}

void ModulationSourceSelector::SetParameterValueInternal(const ParameterValue& newValue)
{
    // A value of another type is taken as 0, so it selects the off source.
    value = newValue.GetType() == ParameterValue::Type::Int32 ? newValue.GetInt32() : 0;
    sourceId.store(value, std::memory_order_relaxed);
    UpdateSource();
}

void ModulationSourceSelector::Validate()
{
    const ParameterDescriptor* descriptor = GetParameterDescriptor();
    if(descriptor != nullptr && !descriptor->IsValidValue(ParameterValue::Int32(value)))
        SetValue(ParameterValue::Int32(0), Internal);
}

void ModulationSourceSelector::ReleaseSource()
{
    // The exchange empties the cache before the count drops, so a repeated call finds null and
    // cannot decrement twice.
    if(ModulationSource* old = source.exchange(nullptr, std::memory_order_acq_rel))
        old->DecrementModulatorReferenceCount(this);
}

void ModulationSourceSelector::UpdateSource()
{
    ReleaseSource();
    ModulationSource* found = nullptr;
    // Value 0 gets the ModulationSourceOff instance instead of null, since a null cache is what
    // makes RequestUpdateSource ask again.
    if(value != 0)
        found = context != nullptr ? context->GetModulationSource(value) : nullptr;
    else
        found = ModulationSourceOff::GetInstance();
    // Counted before it is published, so a source read from the cache already has this selector
    // among its users.
    if(found != nullptr)
        found->IncrementModulatorReferenceCount(this);
    source.store(found, std::memory_order_release);
}

void ModulationSourceSelector::RequestUpdateSource() const
{
    if(source.load(std::memory_order_acquire) != nullptr)
        return;
    // The exchange returns the earlier flag, so among overlapping calls just the one that raised
    // it goes on to post.
    if(updateRequested.exchange(true))
        return;
    Context* engineContext = context != nullptr ? context->GetContext() : nullptr;
    EditTransactionFifo* edits = engineContext != nullptr ? engineContext->GetEditTransactionFifo() : nullptr;
    if(edits == nullptr)
    {
        updateRequested.store(false);
        return;
    }
    auto* self = const_cast<ModulationSourceSelector*>(this);
    const bool posted =
        edits->AddWriteTransaction(self,
                                   [self, engineContext]()
                                   {
                                       engineContext->GetSubrateTransactionFifo()->AddTransactionAndWaitForCompletion(
                                           [self]()
                                           {
                                               // A value set while the request was queued may have
                                               // resolved the source already; that result is kept.
                                               if(self->GetSource() == nullptr)
                                                   self->UpdateSource();
                                               // Lowered even when the lookup failed again, so that
                                               // a later call can post a new request.
                                               self->updateRequested.store(false);
                                           });
                                   });
    // A full edit queue dropped the request: a later call asks again.
    if(!posted)
        updateRequested.store(false);
}
} // namespace Orvane
