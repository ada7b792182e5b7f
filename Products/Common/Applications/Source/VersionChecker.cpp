/*
 * Fetches an XML feed on a background thread, finds the first item for this application and
 * platform, and compares its version with the running one. run() posts the outcome as an
 * UpdateMessage, and handleMessage() acts on it on the message thread. A message with a version
 * announces an update; without one, its address field is empty for "up to date" or holds
 * errorAddress for a failure. Those last two outcomes are posted only when the user asked for the
 * check.
 */
#include "VersionChecker.h"

#include "ApplicationContext.h"
#include "UserDialogs.h"

namespace Orvane::Common
{
namespace
{
const char* const errorAddress = "error";

// Element names of the feed are matched ignoring letter case.
juce::XmlElement* FirstChildNamed(const juce::XmlElement* parent, const juce::String& name)
{
    if(parent == nullptr)
        return nullptr;
    for(auto* child = parent->getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if(child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

juce::String AllTextOfFirstChild(const juce::XmlElement& parent, const juce::String& name)
{
    auto* child = FirstChildNamed(&parent, name);
    return child != nullptr ? child->getAllSubText() : juce::String();
}

// The dot-separated parts of a version as digit strings without leading zeros; false when a part is not a
// plain decimal number.
bool SplitVersion(const juce::String& version, juce::StringArray& parts)
{
    parts = juce::StringArray::fromTokens(version, ".", {});
    // An empty text yields no parts, so the loop below would accept it without this test.
    if(version.isEmpty())
        return false;
    for(auto& part : parts)
    {
        if(part.isEmpty() || !part.containsOnly("0123456789"))
            return false;
        // A part of zeros becomes the empty string, so "1.04.0" gives "1", "4" and "".
        // CompareNumbers relies on this form.
        part = part.trimCharactersAtStart("0");
    }
    return true;
}

// Compares two digit strings without leading zeros as numbers, whatever their length.
int CompareNumbers(const juce::String& a, const juce::String& b)
{
    // Without leading zeros the longer string is the larger number, so "10" beats "9"; at equal
    // length, text order is numeric order.
    if(a.length() != b.length())
        return a.length() < b.length() ? -1 : 1;
    return a.compare(b);
}
} // namespace

VersionChecker::VersionChecker(ApplicationContext* context, bool userRequested, juce::String ignoredVersion,
                               NewVersionCallback onNewVersion, juce::String feedBaseAddress)
    : juce::Thread("VersionChecker"), context(context), userRequested(userRequested),
      ignoredVersion(std::move(ignoredVersion)), onNewVersion(std::move(onNewVersion)),
      feedBaseAddress(std::move(feedBaseAddress))
{
    addListener(&stopListener);
}

VersionChecker::~VersionChecker()
{
    // Stopping sends the exit signal to the thread's listeners, so stopListener is removed only
    // afterwards. The wait for run() to end is limited to 3000 ms.
    stopThread(3000);
    removeListener(&stopListener);
}

juce::String VersionChecker::GetFeedAddress() const
{
    // Trailing slashes are dropped so that a base address gives the same result with or without
    // one.
    return feedBaseAddress.trimCharactersAtEnd("/") + FeedPath + "?c=" + ProductCode;
}

bool VersionChecker::IsNewerVersion(const juce::String& candidate, const juce::String& current)
{
    juce::StringArray candidateParts;
    juce::StringArray currentParts;
    // An unreadable version on either side counts as not newer, so a malformed feed entry is not
    // announced.
    if(!SplitVersion(candidate, candidateParts) || !SplitVersion(current, currentParts))
        return false;
    const int count = std::max(candidateParts.size(), currentParts.size());
    // The first differing part decides: "1.10" is newer than "1.9.3" because 10 exceeds 9, while
    // "2.0" and "2" compare equal.
    for(int i = 0; i < count; ++i)
    {
        // A missing part counts as 0, which the empty digit string stands for.
        const int order = CompareNumbers(candidateParts[i], currentParts[i]);
        if(order != 0)
            return order > 0;
    }
    return false;
}

void VersionChecker::run()
{
    std::unique_ptr<juce::XmlElement> document;
    juce::MemoryBlock reply;
    if(!threadShouldExit() && download.Fetch(GetFeedAddress(), downloadLimits, reply))
        document = juce::parseXML(reply.toString());

    // Stays false when the download or the parsing failed, and also when no item matched; a user
    // request then gets the error message.
    bool found = false;
    if(document != nullptr && !threadShouldExit())
    {
        auto* channel = FirstChildNamed(document.get(), "channel");
        for(auto* item = channel != nullptr ? channel->getFirstChildElement() : nullptr; item != nullptr;
            item = item->getNextElement())
        {
            if(!item->getTagName().equalsIgnoreCase("item"))
                continue;
            if(AllTextOfFirstChild(*item, "title") != context->applicationName)
                continue;
            if(AllTextOfFirstChild(*item, "category") != Platform)
                continue;
            auto* enclosure = FirstChildNamed(item, "enclosure");
            const auto version =
                enclosure != nullptr ? enclosure->getStringAttribute("sparkle:version") : juce::String();
            if(IsNewerVersion(version, context->applicationVersion) && version != ignoredVersion && !threadShouldExit())
            {
                // A missing enclosure leaves the version empty, which IsNewerVersion rejects, so
                // enclosure is not null here. The message queue takes ownership of the message,
                // and returning skips the post at the end.
                postMessage(new UpdateMessage(version, enclosure->getStringAttribute("url")));
                return;
            }
            // Only the first item for this application and platform counts.
            found = true;
            break;
        }
    }

    if(userRequested && !threadShouldExit())
        postMessage(new UpdateMessage({}, found ? juce::String() : juce::String(errorAddress)));
}

void VersionChecker::handleMessage(const juce::Message& message)
{
    const auto* update = dynamic_cast<const UpdateMessage*>(&message);
    if(update == nullptr)
        return;
    if(update->version.isNotEmpty())
    {
        if(onNewVersion)
            onNewVersion(update->version, update->downloadUrl);
        return;
    }
    UserDialogs::Request request;
    if(update->downloadUrl != errorAddress)
    {
        request.icon = UserDialogs::Icon::Information;
        request.title = "You are up to date!";
        request.message = "This is the latest version of " + context->applicationName + ".";
    }
    else
    {
        request.icon = UserDialogs::Icon::Warning;
        request.title = "Error";
        request.message = "Unable to communicate with server.";
    }
    // Returns without waiting for the user, so the message thread is not held up; nothing has to
    // follow the dismissal, hence the empty callback.
    UserDialogs::Get().ShowMessageAsync(request, {});
}
} // namespace Orvane::Common
