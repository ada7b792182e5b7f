/*
 * Runs a GET on curl's multi interface, whose poll can be woken from another thread. The
 * constructor creates the multi handle; Fetch adds a fresh easy handle to it, alternates perform
 * and poll until the transfer ends or is cancelled, and takes the handle off again. WriteReply
 * gathers the body meanwhile. Cancel shares only the atomic flag and the multi handle with Fetch.
 */
#include "HttpDownload.h"

#include <curl/curl.h>

namespace Orvane::Common
{
namespace
{
bool InitialiseCurl()
{
    // The static runs curl's global set-up once per process, even with several threads arriving
    // together; a failure is remembered, and every later object then has no multi handle.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

struct Reply
{
    juce::MemoryBlock* body = nullptr;
    size_t maxBytes = 0;
    bool tooLarge = false;
};

size_t WriteReply(char* data, size_t size, size_t count, void* userData)
{
    auto& reply = *static_cast<Reply*>(userData);
    const size_t bytes = size * count;
    // Compared by subtraction, so that no sum can overflow; the body starts empty and never
    // outgrows maxBytes, so the difference can't wrap. With a limit of 1000 and 900 held, 100 more
    // bytes fit and 101 end the transfer.
    if(bytes > reply.maxBytes - reply.body->getSize())
    {
        reply.tooLarge = true;
        return 0; // a short write ends the transfer
    }
    reply.body->append(data, bytes);
    return bytes;
}

bool HasWebScheme(const juce::String& url)
{
    return url.startsWithIgnoreCase("http://") || url.startsWithIgnoreCase("https://");
}
} // namespace

struct HttpDownload::Transfer
{
    // Created once and kept so that Cancel can wake a running poll from another thread.
    CURLM* multi = nullptr;
};

HttpDownload::HttpDownload() : transfer(std::make_unique<Transfer>())
{
    if(InitialiseCurl())
        transfer->multi = curl_multi_init();
}

HttpDownload::~HttpDownload()
{
    if(transfer->multi != nullptr)
        curl_multi_cleanup(transfer->multi);
}

void HttpDownload::Cancel()
{
    // The flag is set before the wake-up, so that the woken loop sees it. It is never cleared.
    cancelled = true;
    if(transfer->multi != nullptr)
        curl_multi_wakeup(transfer->multi);
}

bool HttpDownload::Fetch(const juce::String& url, const Limits& limits, juce::MemoryBlock& body)
{
    body.reset();
    if(cancelled || transfer->multi == nullptr || !HasWebScheme(url))
        return false;

    CURL* easy = curl_easy_init();
    if(easy == nullptr)
        return false;

    Reply reply{&body, limits.maxBytes, false};
    // The chain stops at the first option refused. Timeouts are raised to 1 ms because curl takes
    // 0 as its default or as no limit, and redirects to 0 because -1 means unlimited.
    const bool configured =
        curl_easy_setopt(easy, CURLOPT_URL, url.toRawUTF8()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, limits.maxRedirects > 0 ? 1L : 0L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, (long) std::max(limits.maxRedirects, 0)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, (long) std::max(limits.connectTimeoutMs, 1)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, (long) std::max(limits.totalTimeoutMs, 1)) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) limits.maxBytes) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // A cancelled transfer leaves a name lookup that still hangs behind instead of waiting for it.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteReply) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply) == CURLE_OK &&
        curl_multi_add_handle(transfer->multi, easy) == CURLM_OK;
    if(!configured)
    {
        curl_easy_cleanup(easy);
        return false;
    }

    bool failed = false;
    int running = 1;
    while(!cancelled)
    {
        if(curl_multi_perform(transfer->multi, &running) != CURLM_OK)
        {
            failed = true;
            break;
        }
        if(running == 0)
            break;
        // Cancel wakes the poll at once; otherwise curl's own timeouts end the wait.
        if(curl_multi_poll(transfer->multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
        {
            failed = true;
            break;
        }
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    int queued = 0;
    // The outcome is read before the handle is removed, since removal discards its pending
    // messages.
    while(CURLMsg* message = curl_multi_info_read(transfer->multi, &queued))
    {
        if(message->msg == CURLMSG_DONE && message->easy_handle == easy)
        {
            result = message->data.result;
            done = true;
        }
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(transfer->multi, easy);
    curl_easy_cleanup(easy);

    // curl counts a 404 as a successful transfer here, so the status is checked as well.
    const bool ok =
        !failed && !cancelled && done && result == CURLE_OK && !reply.tooLarge && status >= 200 && status < 300;
    if(!ok)
        body.reset();
    return ok;
}
} // namespace Orvane::Common
