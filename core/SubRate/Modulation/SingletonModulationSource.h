#pragma once
#include "SubRate/Modulation/ModulationSource.h"
#include "Util/DeletedAtShutdown.h"

#include <atomic>
#include <mutex>

namespace Orvane
{
/** A process-wide source of Source's kind: created on first use (a lock only while none exists, so the sub-rate
    thread reads it without waiting once it is there) and deleted at shutdown. */
template <class Source>
class SingletonModulationSource : public ModulationSource, public DeletedAtShutdown
{
public:
    using ModulationSource::ModulationSource;

    ~SingletonModulationSource() override
    {
        Source* expected = static_cast<Source*>(this);
        instance.compare_exchange_strong(expected, nullptr);
    }

    /** Null only while the instance is being created. */
    static Source* GetInstance()
    {
        if(Source* existing = instance.load(std::memory_order_acquire))
            return existing;
        std::lock_guard<std::recursive_mutex> lock(creationMutex);
        if(instance.load() == nullptr && !alreadyInside)
        {
            alreadyInside = true;
            instance.store(new Source(), std::memory_order_release);
            alreadyInside = false;
        }
        return instance.load(std::memory_order_acquire);
    }

private:
    static inline std::atomic<Source*> instance{nullptr};
    static inline std::recursive_mutex creationMutex;
    static inline bool alreadyInside = false; // guarded by creationMutex
};
} // namespace Orvane
