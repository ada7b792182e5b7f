#include "VersionChecker.h"

namespace Orvane::Common
{
VersionChecker::VersionChecker(ApplicationContext* context, bool userRequested, juce::String ignoredVersion,
                               NewVersionCallback onNewVersion)
    : juce::Thread("VersionChecker"), context(context), userRequested(userRequested),
      ignoredVersion(std::move(ignoredVersion)), onNewVersion(std::move(onNewVersion))
{
}

VersionChecker::~VersionChecker()
{
    stopThread(3000);
}

void VersionChecker::run()
{
    // The update feed is not read in this build: the check ends without a result.
}

void VersionChecker::handleMessage(const juce::Message&) {}
} // namespace Orvane::Common
