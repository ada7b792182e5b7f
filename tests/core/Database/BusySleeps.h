#pragma once
#include <sys/types.h>

#include <chrono>

namespace Orvane::DatabaseTest
{
/** The sleeps SQLite's busy handler asks for, by thread, while it lives: connections opened meanwhile use a VFS that
    is the default one with its sleep counted. The handler sleeps until the sum of its sleeps reaches the connection's
    busy timeout, whatever the clock: the sum is the wait SQLite was given, however long the sleeps really took. One
    at a time. */
class BusySleeps
{
public:
    BusySleeps();
    /** Connections opened with it must be closed first: the VFS stays, unused, for the process's life. */
    ~BusySleeps();
    BusySleeps(const BusySleeps&) = delete;
    BusySleeps& operator=(const BusySleeps&) = delete;

    /** The sum of the sleeps asked for on the thread (its system id) since this was made. */
    std::chrono::microseconds Of(pid_t thread) const;

    /** The calling thread's system id. */
    static pid_t ThisThread();
};
} // namespace Orvane::DatabaseTest
