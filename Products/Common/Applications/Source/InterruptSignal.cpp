#include "InterruptSignal.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace Orvane::Common
{
namespace
{
constexpr char interruptByte = 1;
constexpr char stopByte = 0;

// One pipe for the life of the process: a handler still running while it is being replaced may write to it. Only the
// writing end does not block, so that the handler never waits.
int wakeRead = -1;
int wakeWrite = -1;

bool OpenPipe()
{
    static const bool open = []
    {
        int ends[2];
        if(::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        if(::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0)
        {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        wakeRead = ends[0];
        wakeWrite = ends[1];
        return true;
    }();
    return open;
}

void HandleSignal(int)
{
    const int savedErrno = errno;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &interruptByte, 1);
    errno = savedErrno;
}

sigset_t InterruptOnly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

// The mask a forked child starts from while a reader takes the signal: the one of before, so that a program it runs
// (a desktop file chooser, say) ends on Ctrl+C as it would have. posix_spawn runs no fork handlers; its callers set
// the mask themselves.
std::atomic<bool> childMaskSet{false};
sigset_t childMask;

void SetChildMask()
{
    if(childMaskSet.load(std::memory_order_acquire))
        pthread_sigmask(SIG_SETMASK, &childMask, nullptr);
}

void WriteStop()
{
    // A full pipe (signals not read yet) refuses the byte for a moment; the reader meets it after them.
    while(::write(wakeWrite, &stopByte, 1) < 0 && (errno == EAGAIN || errno == EINTR))
        std::this_thread::yield();
}
} // namespace

InterruptSignal::InterruptSignal(std::function<void()> callback) : onInterrupt(std::move(callback))
{
    if(!OpenPipe())
        return;
    // A signal that came while none was installed belongs to no one.
    pollfd waiting{wakeRead, POLLIN, 0};
    char bytes[64];
    while(::poll(&waiting, 1, 0) > 0 && ::read(wakeRead, bytes, sizeof bytes) > 0)
    {
    }
    struct sigaction action = {};
    action.sa_handler = HandleSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the reader's read returns after the handler ran on its thread (under ThreadSanitizer, which
    // runs the handler only once the call returns, a restarted read would wait for ever) and is simply called again.
    action.sa_flags = 0;
    if(::sigaction(SIGINT, &action, &previousAction) != 0)
        return;
    static const bool forkHandlerAdded = pthread_atfork(nullptr, nullptr, SetChildMask) == 0;
    (void) forkHandlerAdded;
    const sigset_t interrupt = InterruptOnly();
    pthread_sigmask(SIG_BLOCK, &interrupt, &previousMask);
    childMask = previousMask;
    childMaskSet.store(true, std::memory_order_release);
    try
    {
        reader = std::thread([this] { Run(); });
    }
    catch(const std::system_error&)
    {
        childMaskSet.store(false, std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        ::sigaction(SIGINT, &previousAction, nullptr);
        return;
    }
    installed = true;
}

InterruptSignal::~InterruptSignal()
{
    if(!installed)
        return;
    WriteStop();
    reader.join();
    childMaskSet.store(false, std::memory_order_release);
    ::sigaction(SIGINT, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void InterruptSignal::Run()
{
    pthread_setname_np(pthread_self(), "Interrupt");
    const sigset_t interrupt = InterruptOnly();
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    for(;;)
    {
        char byte = stopByte;
        const ssize_t got = ::read(wakeRead, &byte, 1);
        if(got < 0 && errno == EINTR)
            continue;
        if(got != 1 || byte == stopByte)
            break;
        juce::MessageManager::callAsync(onInterrupt);
    }
    // Until the handler of before is back, a signal waits for the creating thread instead of finding a thread that
    // has stopped reading.
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
}
} // namespace Orvane::Common
