#include "Parameter/ParameterDescriptorMap.h"

#include <mutex>

namespace Orvane
{
constinit std::atomic<ParameterDescriptorMap*> ParameterDescriptorMap::sInstance{nullptr};

ParameterDescriptorMap* ParameterDescriptorMap::GetInstance()
{
    // Built once, by the first descriptor's constructor; as a static it is destroyed after every static descriptor
    // built after it, that is after all of them.
    static std::once_flag created;
    std::call_once(created,
                   []
                   {
                       static ParameterDescriptorMap instance;
                       sInstance.store(&instance);
                   });
    return sInstance.load();
}

ParameterDescriptorMap::~ParameterDescriptorMap()
{
    sInstance.store(nullptr);
}
} // namespace Orvane
