#pragma once
#include "EchoService.rpcz.h"
#include "rpcz/callback.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/sync_event.h"

#include <pthread.h>

#include <atomic>
#include <string>

namespace rpcz_test
{
inline const google::protobuf::MethodDescriptor* EchoMethod()
{
    return EchoService_Stub::descriptor()->FindMethodByName("Echo");
}

/** Counts the runs of a done closure and lets the test wait for the first. */
struct Completion
{
    std::atomic<int> runs{0};
    rpcz::sync_event ran;

    rpcz::closure* NewDone() { return rpcz::new_callback(&Completion::Done, this); }
    static void Done(Completion* completion)
    {
        ++completion->runs;
        completion->ran.signal();
    }
};

/** One asynchronous Echo call with everything that must outlive it. */
struct EchoCall
{
    EchoRequest request;
    EchoResponse response;
    rpcz::rpc rpc;
    Completion completion;

    explicit EchoCall(const std::string& text = "hello") { request.set_text(text); }

    void Start(rpcz::rpc_channel& channel, int64_t deadlineMs = -1)
    {
        rpc.set_deadline_ms(deadlineMs);
        channel.call_method("EchoService", EchoMethod(), request, &response, &rpc, completion.NewDone());
    }

    /** Waits for the done closure, which runs after the call's outcome is set. */
    void WaitDone() { completion.ran.wait(); }
};

inline std::string EchoPayload(const std::string& text, int number = 0)
{
    EchoResponse response;
    response.set_text(text);
    if(number != 0)
        response.set_number(number);
    return response.SerializeAsString();
}
// The name of the calling thread.
inline std::string ThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}
} // namespace rpcz_test
