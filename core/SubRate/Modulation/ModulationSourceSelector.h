#pragma once
#include "Parameter/ParameterBaseWithValue.h"
#include "SubRate/Modulation/ModulationSource.h"
#include "Util/LinkedList.h"

#include <atomic>

namespace VelkProtocolMessage
{
class ModulationSource;
}

namespace Orvane
{
class ModulationContext;

/** An int parameter whose value is a source identifier of its modulation context (0 = none). It resolves the
    identifier to the source and keeps it, counting itself as one of the source's users until its value changes or
    it is destroyed. Stored in the ModulationSource message's numbering.

    Threads: values are set on control threads (resolving at once); GetSource and RequestUpdateSource run on the
    sub-rate thread, which never blocks: a missing source is resolved later through an edit transaction that runs
    the resolution as a sub-rate transaction. */
class ModulationSourceSelector : public ParameterBaseWithValue<int>
{
public:
    ModulationSourceSelector(const char* name, ModulationContext* context, ModulationSourceCategory category);
    ~ModulationSourceSelector() override;

    /** Value 0 under name, governed by the context's source descriptor of the category (all sources for -1). */
    void Initialize(const char* name, ModulationContext* context, ModulationSourceCategory category);

    void StoreModulationSource(VelkProtocolMessage::ModulationSource* message) const;
    /** The stored type's identifier plus the message's output index (the fallback when that is 0), Internal. */
    void RecallModulationSource(const VelkProtocolMessage::ModulationSource& message, int fallbackOutputIndex);

    /** Sets the value to 0 (Internal) when the descriptor no longer accepts it, as after the source lost the
        output it named. */
    void Validate();
    /** Releases the cached source and resolves the value again. */
    void UpdateSource();
    /** On the sub-rate thread: when no source is cached, posts one deferred resolution (and no second one while
        it is pending). */
    void RequestUpdateSource() const;

    void SetParameterValueInternal(const ParameterValue& newValue) override;

    ModulationSourceId GetSourceId() const { return sourceId.load(std::memory_order_relaxed); }
    /** The cached source; null before resolution or when the identifier has none. */
    ModulationSource* GetSource() const { return source.load(std::memory_order_acquire); }
    ModulationContext* GetSelectorModulationContext() const { return context; }
    bool IsUpdateRequested() const { return updateRequested.load(); }

    /** For the lists of selectors that sources keep. */
    LinkedListLink<ModulationSourceSelector>& GetSelectorLink() { return selectorLink; }

private:
    void ReleaseSource();

    ModulationContext* context = nullptr;
    std::atomic<ModulationSourceId> sourceId{0}; // the value, as the sub-rate side reads it
    std::atomic<ModulationSource*> source{nullptr};
    mutable std::atomic<bool> updateRequested{false};
    LinkedListLink<ModulationSourceSelector> selectorLink{this};
};
} // namespace Orvane
