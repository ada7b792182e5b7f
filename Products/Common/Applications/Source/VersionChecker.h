#pragma once
#include <juce_events/juce_events.h>

#include <functional>

namespace Orvane::Common
{
class ApplicationContext;

/** Asks the maker's update service on its own thread, "VersionChecker", whether a newer version exists, and
    hands the result to the message thread. The thread is started by ApplicationBase::CheckForUpdate and
    stopped at shutdown. Construction, destruction and handleMessage on the message thread; run on its own
    thread, which reads only the context's name and version. */
class VersionChecker : public juce::Thread, public juce::MessageListener
{
public:
    using NewVersionCallback = std::function<void(juce::String version, juce::String downloadUrl)>;

    VersionChecker(ApplicationContext* context, bool userRequested, juce::String ignoredVersion,
                   NewVersionCallback onNewVersion);
    ~VersionChecker() override;

    void run() override;
    void handleMessage(const juce::Message& message) override;

    ApplicationContext* context;
    bool userRequested;
    juce::String ignoredVersion;
    NewVersionCallback onNewVersion;
};
} // namespace Orvane::Common
