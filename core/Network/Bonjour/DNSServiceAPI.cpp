/*
 * Forwards DNS-SD calls to the system library and keeps the process-wide pointer to the instance
 * in use. GetInstance reads that pointer and SetInstance swaps it, both atomically, so neither
 * needs a lock. A caller that keeps the returned reference is unaffected by a later swap.
 */
#include "Network/Bonjour/DNSServiceAPI.h"
#include <atomic>

namespace Bonjour
{
namespace
{

class SystemDNSServiceAPI : public DNSServiceAPI
{
public:
    DNSServiceErrorType Browse(DNSServiceRef* reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* type, const char* domain, DNSServiceBrowseReply callback,
                               void* context) override
    {
        return DNSServiceBrowse(reference, flags, interfaceIndex, type, domain, callback, context);
    }

    DNSServiceErrorType Resolve(DNSServiceRef* reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                                const char* name, const char* type, const char* domain, DNSServiceResolveReply callback,
                                void* context) override
    {
        return DNSServiceResolve(reference, flags, interfaceIndex, name, type, domain, callback, context);
    }

    int RefSockFD(DNSServiceRef reference) override { return DNSServiceRefSockFD(reference); }
    // The library call blocks while no result is waiting, so callers check the socket first.
    DNSServiceErrorType ProcessResult(DNSServiceRef reference) override { return DNSServiceProcessResult(reference); }
    void RefDeallocate(DNSServiceRef reference) override { DNSServiceRefDeallocate(reference); }
};

SystemDNSServiceAPI sSystemAPI;
std::atomic<DNSServiceAPI*> sCurrentAPI{&sSystemAPI};

} // namespace

DNSServiceAPI& DNSServiceAPI::GetInstance()
{
    return *sCurrentAPI.load();
}

void DNSServiceAPI::SetInstance(DNSServiceAPI* api)
{
    // Null maps to the built-in instance, so GetInstance can dereference the pointer unchecked.
    sCurrentAPI.store(api != nullptr ? api : &sSystemAPI);
}

} // namespace Bonjour
