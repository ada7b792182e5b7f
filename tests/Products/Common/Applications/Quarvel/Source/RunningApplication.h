#pragma once
// The application object started in this process for a test, with update checks pointed at a local address,
// and shut down when the object goes.
#include "QuarvelApplication.h"

#include "FeedServer.h"

namespace Orvane::Common::Testing
{
class RunningApplication
{
public:
    // feedBaseAddress: where update checks ask; by default a loopback port nothing listens on.
    explicit RunningApplication(const juce::String& feedBaseAddress = {})
    {
        application = std::make_unique<QuarvelApplication>();
        application->context->settingsSaveDelayMs = 100;
        application->updateFeedBaseAddress = feedBaseAddress.isNotEmpty()
                                                 ? feedBaseAddress
                                                 : "http://127.0.0.1:" + juce::String(FeedServer::UnusedPort());
        application->updateDownloadLimits.totalTimeoutMs = 2000;
        started = application->initialiseApp();
    }

    ~RunningApplication()
    {
        if(started)
            application->shutdownApp();
    }

    QuarvelApplication& operator*() const { return *application; }
    QuarvelApplication* operator->() const { return application.get(); }

    std::unique_ptr<QuarvelApplication> application;
    bool started = false;
};
} // namespace Orvane::Common::Testing
