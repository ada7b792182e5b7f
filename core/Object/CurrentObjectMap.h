#pragma once
#include "Object/ObjectMap.h"
#include "Util/DeletedAtShutdown.h"

namespace Orvane
{
class ServerObject;

/** The process-wide registry of the server objects that exist: every server object registers itself when it is
    built (and so gets its id) and leaves when it is destroyed. An id that is no longer found names an object that
    is gone.

    Any thread. GetInstance() creates the registry on first use (and again after it was deleted at shutdown); the
    first call must happen before other threads use it. */
class CurrentObjectMap : public ObjectMap<ServerObject>, public DeletedAtShutdown
{
public:
    static CurrentObjectMap* GetInstance();
    // The registry when it exists; never creates it.
    static CurrentObjectMap* GetInstanceWithoutCreating();

    ~CurrentObjectMap() override;

private:
    CurrentObjectMap() = default;
};
} // namespace Orvane
