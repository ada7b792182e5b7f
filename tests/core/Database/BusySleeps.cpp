/*
 * Counts requested SQLite sleeps per thread by registering a copy of the default VFS whose xSleep
 * adds to a shared map, then sleeps for real. The state sits at file level because xSleep is a
 * plain function pointer and cannot capture an object.
 */
#include "core/Database/BusySleeps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace
{
std::mutex busySleepsMutex;
sqlite3_vfs busySleepsVfs{};
int (*busySleepsRealSleep)(sqlite3_vfs*, int) = nullptr;
std::map<pid_t, std::chrono::microseconds> busySleepsSlept;
} // namespace

namespace Orvane::DatabaseTest
{
BusySleeps::BusySleeps()
{
    std::lock_guard<std::mutex> lock(busySleepsMutex);
    // Filled once per process; later instances register the same struct again.
    if(busySleepsVfs.zName == nullptr)
    {
        busySleepsVfs = *sqlite3_vfs_find(nullptr);
        busySleepsRealSleep = busySleepsVfs.xSleep;
        busySleepsVfs.zName = "busy-sleeps";
        busySleepsVfs.pNext = nullptr;
        busySleepsVfs.xSleep = [](sqlite3_vfs* self, int microseconds)
        {
            {
                // The lock ends before the real sleep, so sleeping threads don't hold up each
                // other or Of.
                std::lock_guard<std::mutex> lock(busySleepsMutex);
                // A new thread's entry starts at zero: sleeps of 1000 and 2000 give 3000.
                busySleepsSlept[ThisThread()] += std::chrono::microseconds(microseconds);
            }
            return busySleepsRealSleep(self, microseconds);
        };
    }
    busySleepsSlept.clear();
    EXPECT_EQ(sqlite3_vfs_register(&busySleepsVfs, 1), SQLITE_OK);
}

BusySleeps::~BusySleeps()
{
    sqlite3_vfs_unregister(&busySleepsVfs);
}

std::chrono::microseconds BusySleeps::Of(pid_t thread) const
{
    std::lock_guard<std::mutex> lock(busySleepsMutex);
    const auto found = busySleepsSlept.find(thread);
    return found != busySleepsSlept.end() ? found->second : std::chrono::microseconds(0);
}

pid_t BusySleeps::ThisThread()
{
    return (pid_t)::syscall(SYS_gettid);
}
} // namespace Orvane::DatabaseTest
