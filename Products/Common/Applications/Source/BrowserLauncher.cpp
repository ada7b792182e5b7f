#include "BrowserLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace Orvane::Common
{
namespace
{
BrowserLauncher::Handler& InstalledHandler()
{
    static BrowserLauncher::Handler handler;
    return handler;
}

bool StartXdgOpen(const juce::String& url)
{
    std::string program = "xdg-open";
    std::string argument = url.toStdString();
    char* arguments[] = {program.data(), argument.data(), nullptr};
    // The program starts with no signal blocked, not with the mask of this program's threads, which leave SIGINT to
    // a thread of their own.
    posix_spawnattr_t attributes;
    if(posix_spawnattr_init(&attributes) != 0)
        return false;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int started = posix_spawnp(&child, "xdg-open", nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if(started != 0)
        return false;
    // xdg-open hands the address to the browser and ends; its exit status is collected so that no zombie
    // stays behind.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return true;
}
} // namespace

bool BrowserLauncher::IsWebAddress(const juce::String& url)
{
    const auto scheme = url.upToFirstOccurrenceOf("://", false, false);
    if(!url.contains("://") || !(scheme.equalsIgnoreCase("http") || scheme.equalsIgnoreCase("https")))
        return false;
    const auto host = url.fromFirstOccurrenceOf("://", false, false).upToFirstOccurrenceOf("/", false, false);
    // No control characters or spaces anywhere: the address goes to another program as it is.
    for(auto character : url)
        if(character <= 0x20 || character == 0x7f)
            return false;
    return host.isNotEmpty();
}

bool BrowserLauncher::Open(const juce::String& url)
{
    if(!IsWebAddress(url))
        return false;
    if(auto& handler = InstalledHandler())
        return handler(url);
    return StartXdgOpen(url);
}

void BrowserLauncher::SetHandler(Handler handler)
{
    InstalledHandler() = std::move(handler);
}

bool BrowserLauncher::RevealFile(const juce::File& file)
{
    const juce::File folder = file.isDirectory() ? file : file.getParentDirectory();
    if(file == juce::File() || !folder.isDirectory())
        return false;
    if(auto& handler = InstalledHandler())
        return handler(juce::URL(folder).toString(false));
    return StartXdgOpen(folder.getFullPathName());
}
} // namespace Orvane::Common
