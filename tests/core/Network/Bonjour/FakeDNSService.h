#pragma once
#include "Network/Bonjour/DNSServiceAPI.h"
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** A DNS-SD backend of the tests' own. Every browse or resolve gets a socket pair; a reply sent by the test is
    queued and makes the operation's socket readable, and ProcessResult delivers one queued reply on the thread that
    calls it, as the system library does. Operations are kept (marked deallocated) until the fake goes, so tests can
    check where and whether they were deallocated. Any thread. */
class FakeDNSService : public Bonjour::DNSServiceAPI
{
public:
    struct Operation
    {
        bool isBrowse = false;
        std::string name; // empty for a browse
        std::string type;
        std::string domain;
        DNSServiceBrowseReply browseCallback = nullptr;
        DNSServiceResolveReply resolveCallback = nullptr;
        void* context = nullptr;
        int sockets[2] = {-1, -1};
        std::deque<std::function<void(DNSServiceRef)>> replies; // guarded by the fake's mutex
        bool deallocated = false;                               // guarded by the fake's mutex
        std::string deallocatedOnThread;                        // guarded by the fake's mutex
    };

    ~FakeDNSService() override;

    // How the next operations start: with a socket, without one (no daemon), or failing with no reference at all.
    enum class StartMode
    {
        WithSocket,
        WithoutSocket,
        Failing
    };
    void SetStartMode(StartMode mode);

    DNSServiceErrorType Browse(DNSServiceRef* reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* type, const char* domain, DNSServiceBrowseReply callback,
                               void* context) override;
    DNSServiceErrorType Resolve(DNSServiceRef* reference, DNSServiceFlags flags, uint32_t interfaceIndex,
                                const char* name, const char* type, const char* domain, DNSServiceResolveReply callback,
                                void* context) override;
    int RefSockFD(DNSServiceRef reference) override;
    DNSServiceErrorType ProcessResult(DNSServiceRef reference) override;
    void RefDeallocate(DNSServiceRef reference) override;

    // The index-th operation started (0 first), waiting up to 5 s for it; null when it did not come.
    Operation* WaitForOperation(size_t index);
    size_t GetNumOperations();

    // Queues a browse reply; null texts are passed as null pointers.
    void SendBrowseReply(Operation* browse, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                         std::optional<std::string> name, std::optional<std::string> type,
                         std::optional<std::string> domain, uint32_t interfaceIndex = 1);
    // Queues a resolve reply with the port as its two bytes in network order. A TXT record of none is passed as a
    // null pointer with the given length.
    void SendResolveReply(Operation* resolve, DNSServiceErrorType errorCode, std::optional<std::string> hostTarget,
                          uint8_t portHighByte, uint8_t portLowByte, std::optional<std::string> txtRecord,
                          uint16_t txtLengthWithoutRecord = 0);

    // The names of the threads that made any of the five calls, each once, in order of their first call.
    std::vector<std::string> GetCallingThreads();

    bool IsDeallocated(Operation* operation);
    std::string GetDeallocatedOnThread(Operation* operation);
    // Wait up to 5 s until the operation, or every operation, has been deallocated.
    bool WaitUntilDeallocated(Operation* operation);
    bool WaitUntilAllDeallocated();

private:
    Operation* Start(DNSServiceRef* reference);
    void NoteCallingThread(); // mutex held
    void Queue(Operation* operation, std::function<void(DNSServiceRef)> reply);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Operation>> operations; // guarded by mutex
    StartMode startMode = StartMode::WithSocket;        // guarded by mutex
    std::vector<std::string> callingThreads;            // guarded by mutex
};
