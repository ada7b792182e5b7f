#pragma once
#include "HttpDownload.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace Orvane::Common
{
class ApplicationContext;

/** Asks the maker's update service on its own thread, "VersionChecker", whether a newer version exists, and
    hands the result to the message thread. The thread is started by ApplicationBase::CheckForUpdate and
    stopped at shutdown; a stop request cancels a running download at once. Construction, destruction and
    handleMessage on the message thread; run on its own thread, which reads only the context's name and
    version. */
class VersionChecker : public juce::Thread, public juce::MessageListener
{
public:
    using NewVersionCallback = std::function<void(juce::String version, juce::String downloadUrl)>;

    // The update service this build asks; tests and other builds pass their own base address.
    static constexpr const char* DefaultFeedBaseAddress = "https://www.velk.com";
    static constexpr const char* FeedPath = "/softwareupdate/api/v1_0_0_0/products/index.ashx";
    static constexpr const char* ProductCode = "WDQ";
    static constexpr const char* Platform = "Mac";

    VersionChecker(ApplicationContext* context, bool userRequested, juce::String ignoredVersion,
                   NewVersionCallback onNewVersion, juce::String feedBaseAddress = DefaultFeedBaseAddress);
    ~VersionChecker() override;

    void run() override;
    void handleMessage(const juce::Message& message) override;

    // The feed's full address: the base address, the path and the product-code query.
    juce::String GetFeedAddress() const;

    // True when candidate is a higher version than current, comparing the dot-separated parts as numbers
    // (1.2.10 is above 1.2.4; a missing part counts as 0). A text that is not a dotted list of numbers is
    // never newer.
    static bool IsNewerVersion(const juce::String& candidate, const juce::String& current);

    ApplicationContext* context;
    bool userRequested;
    juce::String ignoredVersion;
    NewVersionCallback onNewVersion;

    // Set before the thread starts.
    HttpDownload::Limits downloadLimits;

private:
    /** Cancels the download when the thread is asked to stop. */
    class StopListener : public juce::Thread::Listener
    {
    public:
        explicit StopListener(HttpDownload& download) : download(download) {}
        void exitSignalSent() override { download.Cancel(); }

    private:
        HttpDownload& download;
    };

    /** The result handed to the message thread: a version and its address, nothing ("up to date"), or
        "error" as the address. */
    class UpdateMessage : public juce::Message
    {
    public:
        UpdateMessage(juce::String version, juce::String downloadUrl)
            : version(std::move(version)), downloadUrl(std::move(downloadUrl))
        {
        }
        const juce::String version;
        const juce::String downloadUrl;
    };

    juce::String feedBaseAddress;
    HttpDownload download;
    StopListener stopListener{download};
};
} // namespace Orvane::Common
