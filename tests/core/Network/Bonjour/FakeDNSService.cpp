/*
 * Plays the DNS-SD library for tests, with each reference being the address of an Operation.
 * Browse and Resolve store the callback, the Send methods queue a reply and write one byte to the
 * socket pair, and ProcessResult takes one byte and runs one reply. One mutex guards the shared
 * state, and "changed" wakes the waiting test when an operation starts or is deallocated.
 * Callbacks run without the mutex, so they may call back into the fake.
 */
#include "FakeDNSService.h"
#include "core/Threading/CurrentThreadName.h"
#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Only catches a hang: a busy machine delays the threads that the waits are for.
constexpr auto waitLimit = std::chrono::seconds(60);

// Undoes the cast made in Start. The pointer stays valid after RefDeallocate, because operations
// are freed only with the fake.
FakeDNSService::Operation* AsOperation(DNSServiceRef reference)
{
    return reinterpret_cast<FakeDNSService::Operation*>(reference);
}

// The pointer is valid only as long as the optional it came from.
const char* TextOrNull(const std::optional<std::string>& text)
{
    return text ? text->c_str() : nullptr;
}
} // namespace

// Sockets are closed here and not in RefDeallocate, so a descriptor number isn't reused while the
// fake lives. Operations without a socket hold -1 and are skipped.
FakeDNSService::~FakeDNSService()
{
    for(auto& operation : operations)
        for(int socket : operation->sockets)
            if(socket >= 0)
                close(socket);
}

void FakeDNSService::SetStartMode(StartMode mode)
{
    std::lock_guard<std::mutex> lock(mutex);
    startMode = mode;
}

// The mutex is not recursive, so callers lock it and this method must not.
void FakeDNSService::NoteCallingThread()
{
    const std::string name = TestSupport::CurrentThreadName();
    if(std::find(callingThreads.begin(), callingThreads.end(), name) == callingThreads.end())
        callingThreads.push_back(name);
}

std::vector<std::string> FakeDNSService::GetCallingThreads()
{
    std::lock_guard<std::mutex> lock(mutex);
    return callingThreads;
}

// Shared first half of Browse and Resolve. In Failing mode it returns null, leaves the caller's
// reference untouched and adds no operation, though the calling thread is still noted.
FakeDNSService::Operation* FakeDNSService::Start(DNSServiceRef* reference)
{
    std::lock_guard<std::mutex> lock(mutex);
    NoteCallingThread();
    if(startMode == StartMode::Failing)
        return nullptr;
    auto operation = std::make_unique<Operation>();
    // sockets[0] is the end the code under test polls and reads, sockets[1] the one Queue writes
    // to. Without this call both stay -1.
    if(startMode == StartMode::WithSocket)
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, operation->sockets);
    *reference = reinterpret_cast<DNSServiceRef>(operation.get());
    // The vector may move its elements as it grows, but the Operation itself stays at its heap
    // address, so references and raw pointers remain valid.
    operations.push_back(std::move(operation));
    return operations.back().get();
}

DNSServiceErrorType FakeDNSService::Browse(DNSServiceRef* reference, DNSServiceFlags, uint32_t, const char* type,
                                           const char* domain, DNSServiceBrowseReply callback, void* context)
{
    Operation* const operation = Start(reference);
    if(operation == nullptr)
        return kDNSServiceErr_Unknown;
    {
        std::lock_guard<std::mutex> lock(mutex);
        operation->isBrowse = true;
        operation->type = type;
        operation->domain = domain;
        operation->browseCallback = callback;
        operation->context = context;
    }
    // Wakes WaitForOperation, which may be waiting for this index.
    changed.notify_all();
    return kDNSServiceErr_NoError;
}

DNSServiceErrorType FakeDNSService::Resolve(DNSServiceRef* reference, DNSServiceFlags, uint32_t, const char* name,
                                            const char* type, const char* domain, DNSServiceResolveReply callback,
                                            void* context)
{
    Operation* const operation = Start(reference);
    if(operation == nullptr)
        return kDNSServiceErr_Unknown;
    {
        std::lock_guard<std::mutex> lock(mutex);
        operation->name = name;
        operation->type = type;
        operation->domain = domain;
        operation->resolveCallback = callback;
        operation->context = context;
    }
    changed.notify_all();
    return kDNSServiceErr_NoError;
}

// Returns -1 for an operation started without a socket.
int FakeDNSService::RefSockFD(DNSServiceRef reference)
{
    std::lock_guard<std::mutex> lock(mutex);
    NoteCallingThread();
    return AsOperation(reference)->sockets[0];
}

DNSServiceErrorType FakeDNSService::ProcessResult(DNSServiceRef reference)
{
    // The mutex is released before the read, which blocks while no byte is there; holding it would
    // keep Queue from ever adding the reply being waited for.
    Operation* const operation = AsOperation(reference);
    {
        std::lock_guard<std::mutex> lock(mutex);
        NoteCallingThread();
    }
    char byte = 0;
    // Takes exactly one byte, so the socket stays readable while more replies are queued. With
    // socket -1 the read fails and the caller gets an error.
    if(read(operation->sockets[0], &byte, 1) != 1)
        return kDNSServiceErr_Unknown;
    std::function<void(DNSServiceRef)> reply;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(operation->replies.empty())
            return kDNSServiceErr_Unknown;
        // Moved out of the queue so that it can run after the lock is released.
        reply = std::move(operation->replies.front());
        operation->replies.pop_front();
    }
    // The callback may start or deallocate operations, which locks the mutex again; calling it
    // under the lock would deadlock.
    reply(reference);
    return kDNSServiceErr_NoError;
}

void FakeDNSService::RefDeallocate(DNSServiceRef reference)
{
    Operation* const operation = AsOperation(reference);
    {
        std::lock_guard<std::mutex> lock(mutex);
        NoteCallingThread();
        // Only marks the operation; its sockets and queued replies stay until the fake is
        // destroyed.
        operation->deallocated = true;
        operation->deallocatedOnThread = TestSupport::CurrentThreadName();
    }
    changed.notify_all();
}

// Indexes count browses and resolves together in order of starting: after one browse, the first
// resolve is index 1.
FakeDNSService::Operation* FakeDNSService::WaitForOperation(size_t index)
{
    std::unique_lock<std::mutex> lock(mutex);
    if(!changed.wait_for(lock, waitLimit, [&] { return operations.size() > index; }))
        return nullptr;
    return operations[index].get();
}

size_t FakeDNSService::GetNumOperations()
{
    std::lock_guard<std::mutex> lock(mutex);
    return operations.size();
}

// The reply is queued before the byte is written, so a reader that gets the byte finds its reply.
// One byte per reply keeps socket and queue in step.
void FakeDNSService::Queue(Operation* operation, std::function<void(DNSServiceRef)> reply)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        operation->replies.push_back(std::move(reply));
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(operation->sockets[1], &byte, 1);
}

void FakeDNSService::SendBrowseReply(Operation* browse, DNSServiceFlags flags, DNSServiceErrorType errorCode,
                                     std::optional<std::string> name, std::optional<std::string> type,
                                     std::optional<std::string> domain, uint32_t interfaceIndex)
{
    // Captures copies of the texts, because the reply runs later on another thread; the pointers
    // handed to the callback last for that call only.
    Queue(browse,
          [=](DNSServiceRef reference)
          {
              browse->browseCallback(reference, flags, interfaceIndex, errorCode, TextOrNull(name), TextOrNull(type),
                                     TextOrNull(domain), browse->context);
          });
}

void FakeDNSService::SendResolveReply(Operation* resolve, DNSServiceErrorType errorCode,
                                      std::optional<std::string> hostTarget, uint8_t portHighByte, uint8_t portLowByte,
                                      std::optional<std::string> txtRecord, uint16_t txtLengthWithoutRecord)
{
    // Copying the bytes as they stand gives network order on any host: 0xC3 and 0x50 arrive as
    // port 50000 after ntohs.
    const uint8_t portBytes[2] = {portHighByte, portLowByte};
    uint16_t networkPort = 0;
    std::memcpy(&networkPort, portBytes, sizeof(networkPort));
    Queue(resolve,
          [=](DNSServiceRef reference)
          {
              // With a record, its own size counts and txtLengthWithoutRecord is ignored. Without
              // one, a nonzero length can go with a null pointer, to test how the receiver copes.
              const auto length = static_cast<uint16_t>(txtRecord ? txtRecord->size() : txtLengthWithoutRecord);
              const auto* bytes = txtRecord ? reinterpret_cast<const unsigned char*>(txtRecord->data()) : nullptr;
              resolve->resolveCallback(reference, 0, 1, errorCode, "full.name.", TextOrNull(hostTarget), networkPort,
                                       length, bytes, resolve->context);
          });
}

bool FakeDNSService::IsDeallocated(Operation* operation)
{
    std::lock_guard<std::mutex> lock(mutex);
    return operation->deallocated;
}

// Empty until the operation has been deallocated.
std::string FakeDNSService::GetDeallocatedOnThread(Operation* operation)
{
    std::lock_guard<std::mutex> lock(mutex);
    return operation->deallocatedOnThread;
}

bool FakeDNSService::WaitUntilDeallocated(Operation* operation)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Returns the flag's final state, so false means the limit passed first.
    return changed.wait_for(lock, waitLimit, [&] { return operation->deallocated; });
}

bool FakeDNSService::WaitUntilAllDeallocated()
{
    std::unique_lock<std::mutex> lock(mutex);
    // True at once when no operation was started. Operations added during the wait count too, as
    // the whole list is checked on each wake-up.
    return changed.wait_for(lock, waitLimit,
                            [&]
                            {
                                for(const auto& operation : operations)
                                    if(!operation->deallocated)
                                        return false;
                                return true;
                            });
}
