#include "Util/DeletedAtShutdown.h"
#include <algorithm>
#include <deque>
#include <mutex>

namespace Orvane
{
namespace
{

struct Registry
{
    std::deque<DeletedAtShutdown*> instances; // most recently registered first
    int count = 0;
};

// Created on first use and never destroyed, so that registrations during static destruction still find it.
std::recursive_mutex& RegistryMutex()
{
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

Registry* sRegistry = nullptr; // guarded by RegistryMutex(); created on first registration

} // namespace

DeletedAtShutdown::DeletedAtShutdown()
{
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    if(sRegistry == nullptr)
        sRegistry = new Registry;
    sRegistry->instances.push_front(this);
    ++sRegistry->count;
}

DeletedAtShutdown::~DeletedAtShutdown()
{
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    if(sRegistry == nullptr)
        return;
    auto& instances = sRegistry->instances;
    const auto found = std::find(instances.begin(), instances.end(), this);
    if(found != instances.end())
    {
        instances.erase(found);
        --sRegistry->count;
    }
}

void DeletedAtShutdown::DeleteAllInstances()
{
    for(;;)
    {
        std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
        if(sRegistry == nullptr)
            return;
        if(sRegistry->count == 0)
        {
            // A later registration creates a new registry.
            delete sRegistry;
            sRegistry = nullptr;
            return;
        }
        delete sRegistry->instances.front(); // unregisters itself under the same mutex
    }
}

} // namespace Orvane
