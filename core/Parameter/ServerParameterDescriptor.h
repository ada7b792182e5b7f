#pragma once
#include "Parameter/ParameterDescriptor.h"

namespace Orvane
{
/** Base of every instrument-side descriptor: it registers the descriptor in the ParameterDescriptorMap, which gives
    its id, from construction to destruction. Its notifications can also reach the descriptor listeners of the
    engine's active contexts (see Notify).

    Construction and destruction: the static descriptors are built single-threaded at start-up; others on any
    thread. Notify: any thread. */
class ServerParameterDescriptor : public ParameterDescriptor
{
public:
    /** name is not copied: it must outlive the descriptor. */
    explicit ServerParameterDescriptor(const char* name);
    /** Leaves the registry when it still exists; listeners hear ParameterDescriptorDeleted. */
    ~ServerParameterDescriptor() override;

    /** Calls member on the descriptor's own listeners and, with the context-notification flag set, on the
        descriptor listener of every active context of the ContextManager (under the manager's mutex). */
    void Notify(ListenerCallback member) const override;

    bool GetNotifyContexts() const { return notifyContexts; }

protected:
    /** Clear after construction; set only before other threads use the descriptor. */
    bool notifyContexts = false;
};
} // namespace Orvane
