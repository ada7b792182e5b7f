#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace Orvane::Common
{
/** One bounded HTTP or HTTPS GET: only those two schemes, also after a redirect, a limit on redirects, on the
    time to connect, on the whole transfer and on the size of the reply. Fetch runs on the calling thread;
    Cancel may be called from any thread and ends a running or later Fetch at once. */
class HttpDownload
{
public:
    struct Limits
    {
        int connectTimeoutMs = 10000;
        int totalTimeoutMs = 30000;
        int maxRedirects = 3;
        size_t maxBytes = 4 * 1024 * 1024;
    };

    HttpDownload();
    ~HttpDownload();

    // True when the server answered with a 2xx status within the limits; body then holds the reply. False on
    // a refused or unreachable server, a timeout, another status, an oversized reply or a cancel.
    bool Fetch(const juce::String& url, const Limits& limits, juce::MemoryBlock& body);

    // Any thread; Fetch returns false from now on.
    void Cancel();

    bool IsCancelled() const { return cancelled.load(); }

private:
    struct Transfer;
    std::unique_ptr<Transfer> transfer;
    std::atomic<bool> cancelled{false};

    JUCE_DECLARE_NON_COPYABLE(HttpDownload)
};
} // namespace Orvane::Common
