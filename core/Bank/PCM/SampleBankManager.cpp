#include "Bank/PCM/SampleBankManager.h"

namespace Orvane
{
bool SampleBankManager::AddMultiSample(const Poco::UUID& uuid, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    return multiSamples.try_emplace(uuid, uuid, name).second;
}

const SampleBankManager::MultiSample* SampleBankManager::GetMultiSample(const Poco::UUID& uuid) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = multiSamples.find(uuid);
    return found != multiSamples.end() ? &found->second : nullptr;
}
} // namespace Orvane
