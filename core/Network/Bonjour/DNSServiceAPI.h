#pragma once
#include <dns_sd.h>

namespace Bonjour
{

/** The five DNS-SD client calls that the wrapper uses, behind one interface so that tests can feed the wrapper
    from a backend of their own. The default instance calls the system's DNS-SD library (Avahi's dns_sd
    compatibility library on Linux).

    Each operation keeps the instance it was started with, so the instance may be replaced while operations of
    another instance are still alive; an instance must outlive the operations started through it. */
class DNSServiceAPI
{
public:
    virtual ~DNSServiceAPI() = default;

    virtual DNSServiceErrorType Browse(DNSServiceRef* reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* type, const char* domain, DNSServiceBrowseReply callback,
                                       void* context) = 0;
    virtual DNSServiceErrorType Resolve(DNSServiceRef* reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                                        const char* name, const char* type, const char* domain,
                                        DNSServiceResolveReply callback, void* context) = 0;
    // The socket to watch for results of the operation; negative when there is none.
    virtual int RefSockFD(DNSServiceRef reference) = 0;
    // Reads one result from the operation's socket and runs its callback on the calling thread.
    virtual DNSServiceErrorType ProcessResult(DNSServiceRef reference) = 0;
    virtual void RefDeallocate(DNSServiceRef reference) = 0;

    // The instance that new operations use. Any thread.
    static DNSServiceAPI& GetInstance();
    // Replaces the instance for operations started from now on; null restores the system library. Any thread.
    static void SetInstance(DNSServiceAPI* api);
};

} // namespace Bonjour
