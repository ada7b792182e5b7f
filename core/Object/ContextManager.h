#pragma once
#include "Parameter/ParameterDescriptor.h"

#include <mutex>
#include <vector>

namespace Orvane
{
class Context;

/** The list of the engine's contexts that exist, so that descriptor notifications can reach the descriptor listener
    of every active context. A context adds itself while it lives.

    Any thread; the list is guarded by a recursive mutex, which is also held while the contexts' listeners are
    called. GetInstance() creates the manager once and never again after it was deleted. */
class ContextManager
{
public:
    /** The manager, created on first use; null after it was deleted. */
    static ContextManager* GetInstance();

    ~ContextManager();
    ContextManager(const ContextManager&) = delete;
    ContextManager& operator=(const ContextManager&) = delete;

    void AddContext(Context* context);
    void RemoveContext(Context* context); // nothing when it is not listed

    /** Calls member with the descriptor on the descriptor listener of every listed context that is active and has
        one. */
    void NotifyDescriptorListeners(const ParameterDescriptor* descriptor, ParameterDescriptor::ListenerCallback member);

private:
    ContextManager() = default;

    std::recursive_mutex mutex;
    std::vector<Context*> contexts; // guarded by mutex
};
} // namespace Orvane
