#pragma once
#include "Object/ObjectMap.h"

#include <atomic>

namespace Orvane
{
class ServerParameterDescriptor;

/** The process-wide registry of the instrument-side descriptors: every server descriptor registers itself when it
    is built, which gives it its id, so that clients can ask for a descriptor by id. Ids start at 2, are never
    reused and are counted apart from the ids of server objects.

    Any thread (the map's recursive mutex). The one instance is created by the first descriptor that is built and
    destroyed at process exit, when sInstance is cleared; descriptors destroyed after that are not removed. */
class ParameterDescriptorMap : public ObjectMap<ServerParameterDescriptor>
{
public:
    /** The instance, created on first use; null once it was destroyed at exit. */
    static ParameterDescriptorMap* GetInstance();

    ~ParameterDescriptorMap();

    /** The instance, or null when none exists (before the first descriptor, or after exit began). */
    static std::atomic<ParameterDescriptorMap*> sInstance;

private:
    ParameterDescriptorMap() = default;
};
} // namespace Orvane
