#pragma once
#include <Poco/UUID.h>

#include <map>
#include <mutex>
#include <string>

namespace Orvane
{
/** The sample banks loaded in an engine context, as far as the display of multisample parameters needs them: the
    multisamples of the loaded banks, found by their maker ids. Banks are not read from files here; whoever loads
    a bank registers its multisamples with AddMultiSample.

    Any thread; guarded by `mutex`. A record stays valid for the manager's life. */
class SampleBankManager
{
public:
    /** One multisample of a loaded bank. */
    class MultiSample
    {
    public:
        MultiSample(const Poco::UUID& uuid, std::string name) : uuid(uuid), name(std::move(name)) {}

        const Poco::UUID& GetUuid() const { return uuid; }
        const std::string& GetMultiSampleName() const { return name; }

    private:
        const Poco::UUID uuid;
        const std::string name;
    };

    SampleBankManager() = default;
    SampleBankManager(const SampleBankManager&) = delete;
    SampleBankManager& operator=(const SampleBankManager&) = delete;

    /** Registers a multisample of a loaded bank; false, changing nothing, when its id is already registered. */
    bool AddMultiSample(const Poco::UUID& uuid, const std::string& name);
    /** The multisample with that id among the loaded banks; null when no loaded bank holds it. */
    const MultiSample* GetMultiSample(const Poco::UUID& uuid) const;

private:
    mutable std::mutex mutex;
    std::map<Poco::UUID, MultiSample> multiSamples; // guarded by mutex; nodes never move
};
} // namespace Orvane
