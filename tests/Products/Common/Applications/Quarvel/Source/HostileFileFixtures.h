#pragma once
// What the tests of hostile audio files measure and guard with: the work the calling thread did (its CPU time and
// the bytes it read from files) and a backstop for a FIFO that nothing should ever open.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace Orvane::Common::Testing
{
/** The CPU time and the bytes read (by read and pread, whatever from) of the calling thread since it was made.
    Read on the thread that made it. */
class ThreadWork
{
public:
    ThreadWork() : startSeconds(Now()), startBytes(BytesRead()) {}

    double CpuSeconds() const { return Now() - startSeconds; }
    int64_t Bytes() const { return BytesRead() - startBytes; }

private:
    static double Now()
    {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    }

    // "rchar" of the thread's own I/O account.
    static int64_t BytesRead()
    {
        std::ifstream io("/proc/thread-self/io");
        std::string key;
        int64_t value = 0;
        while(io >> key >> value)
            if(key == "rchar:")
                return value;
        ADD_FAILURE() << "no rchar in /proc/thread-self/io";
        return 0;
    }

    const double startSeconds;
    const int64_t startBytes;
};

/** A FIFO that the code under test must never wait on. Nothing writes to it; only when the test is still running
    after a generous deadline does the backstop open it for writing, again and again until it is stopped, so that a
    thread blocked in opening it for reading goes on and the test fails (WritersNeeded) instead of hanging. */
class FifoBackstop
{
public:
    explicit FifoBackstop(const juce::File& fifo, std::chrono::seconds deadline = std::chrono::seconds(30))
        : path(fifo.getFullPathName().toStdString()), thread([this, deadline] { Run(deadline); })
    {
    }

    ~FifoBackstop() { Stop(); }

    // Ends the backstop; the number of times it had to open the FIFO for writing.
    int Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        wake.notify_all();
        if(thread.joinable())
            thread.join();
        return writers;
    }

private:
    void Run(std::chrono::seconds deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if(wake.wait_for(lock, deadline, [this] { return stopped; }))
            return;
        while(!stopped)
        {
            // Succeeds only while something has the FIFO open, or is opening it, for reading.
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if(descriptor >= 0)
            {
                ++writers;
                ::close(descriptor);
            }
            wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopped; });
        }
    }

    const std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false; // guarded by mutex
    int writers = 0;      // written by the backstop's thread only; read after it ended
    std::thread thread;
};

// Makes a FIFO at file; false when it cannot.
inline bool MakeFifo(const juce::File& file)
{
    return ::mkfifo(file.getFullPathName().toRawUTF8(), 0600) == 0;
}
} // namespace Orvane::Common::Testing
