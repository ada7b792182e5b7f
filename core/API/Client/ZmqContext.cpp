/*
 * Creates one ZeroMQ context on first use and hands out references to it. GetZeroMQContext asks
 * GetInstance, whose construction sets the context's options before a socket can exist, since
 * ZeroMQ reads the thread options when it starts its threads. A probe thread decides beforehand
 * whether real-time scheduling is asked for.
 */
#include "API/Client/ZmqContext.h"

#include <pthread.h>
#include <sched.h>
#include <thread>

namespace Orvane
{
namespace API
{

ZmqContext* ZmqContext::sInstance = nullptr;
bool ZmqContext::sAlreadyInside = false;

ZmqContext::ZmqContext()
{
    context.set(zmq::ctxopt::io_threads, 1);
    context.set(zmq::ctxopt::max_sockets, 1023);
    if(MayUseRealTimeScheduling())
    {
        const int minimum = sched_get_priority_min(SCHED_FIFO);
        const int maximum = sched_get_priority_max(SCHED_FIFO);
        context.set(zmq::ctxopt::thread_sched_policy, SCHED_FIFO);
        // Takes the middle of the range: on Linux, 1 to 99 gives 1 + 98 / 2 = 50.
        context.set(zmq::ctxopt::thread_priority, minimum + (maximum - minimum) / 2);
    }
}

ZmqContext::~ZmqContext()
{
    if(sInstance == this)
        sInstance = nullptr;
}

ZmqContext* ZmqContext::GetInstance()
{
    // The flag is set while the constructor runs, so a nested call gets null, not a second
    // construction.
    if(sInstance == nullptr && !sAlreadyInside)
    {
        sAlreadyInside = true;
        try
        {
            sInstance = new ZmqContext;
        }
        catch(...)
        {
            // Left set, the flag would make later calls return null instead of trying again.
            sAlreadyInside = false;
            throw;
        }
        sAlreadyInside = false;
    }
    return sInstance;
}

bool ZmqContext::MayUseRealTimeScheduling()
{
    // Probed on a thread of its own, which ends with the probe, so no thread of the caller changes policy.
    bool allowed = false;
    std::thread probe(
        [&allowed]
        {
            sched_param parameters{};
            parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
            allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
        });
    probe.join();
    return allowed;
}

zmq::context_t& GetZeroMQContext()
{
    ZmqContext* const instance = ZmqContext::GetInstance();
    if(instance == nullptr)
        throw zmq::error_t(); // asked for during its own construction
    return instance->GetContext();
}

} // namespace API
} // namespace Orvane
