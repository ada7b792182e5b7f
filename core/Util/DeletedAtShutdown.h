#pragma once

namespace Orvane
{

/** Base of every process-wide singleton: each instance is registered from construction to destruction, and the
    application deletes all that remain with one call at shutdown, the most recently registered first.

    Singletons follow one pattern: a static instance pointer and the static flags already-inside and
    created-once-already. GetInstance() creates the instance when there is none and no creation is under way
    (returning null while one is), and the destructor clears the pointer when it points to the object being
    destroyed, so a later GetInstance() creates a new instance. The first GetInstance() of a singleton must happen
    before other threads use it.

    Registration and unregistration may happen on any thread; the registry is guarded by one recursive mutex. */
class DeletedAtShutdown
{
public:
    DeletedAtShutdown();
    virtual ~DeletedAtShutdown();

    DeletedAtShutdown(const DeletedAtShutdown&) = delete;
    DeletedAtShutdown& operator=(const DeletedAtShutdown&) = delete;

    // Deletes every registered instance, the most recently registered first, until none is left: singletons that
    // destructors create meanwhile are deleted too. Destructors run with the registry's mutex held, so they may
    // create or delete other singletons. Called once by the application at shutdown, on the message thread.
    static void DeleteAllInstances();
};

} // namespace Orvane
