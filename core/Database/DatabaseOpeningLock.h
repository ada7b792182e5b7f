#pragma once
#include <Poco/Path.h>

#include "Database/LibraryFolder.h"

#include <chrono>
#include <string>

namespace Orvane
{
/** The flock, beside the sound database ("SoundLibrary.opening"), that a set-up holds shared while it opens the
    file without the writer lock, and that a writer holds exclusive from before it moves a damaged file aside until
    the new file stands at the path (in WAL mode, marked): an opener that has the file but no SQLite lock on it yet
    is not told by /proc/locks, and SQLite names the WAL by the path, so it would join the new file's WAL to the old
    file. Its file is opened as the writer lock's is: what stands at the path and cannot serve (a link, a folder, a
    file that cannot be opened for writing, a folder on the way that is a link) is a refusal of its own, never taken
    for another process holding the lock. Its file is reached beneath the library's folder, never by the path's
    text, and the flock counts on the file the path names once it is taken, so that every holder's flock is on one
    file. It waits by the deadline of the set-up or write that waits for it.

    Any thread; one object is used by one thread. Two objects, of one process or two, exclude each other as flocks
    do. */
class DatabaseOpeningLock
{
public:
    /** Takes the lock beside the database file, beneath the library's folder, waiting for other holders until the
        deadline. */
    DatabaseOpeningLock(const LibraryFolder& folder, const Poco::Path& databaseFile, bool exclusive,
                        std::chrono::steady_clock::time_point deadline);
    ~DatabaseOpeningLock() { Release(); }
    DatabaseOpeningLock(const DatabaseOpeningLock&) = delete;
    DatabaseOpeningLock& operator=(const DatabaseOpeningLock&) = delete;

    bool Held() const { return mDescriptor >= 0; }
    /** Why the lock cannot serve; empty when it is held, or another process held it until the deadline. */
    const std::string& Refusal() const { return mRefusal; }
    /** The refusal as said: the lock's path and its cause. */
    std::string RefusalText() const { return "its opening lock '" + mPath + "' cannot serve: " + mRefusal; }
    /** Another process held the lock until the deadline, as said. */
    std::string HeldText() const { return "another program holds its opening lock '" + mPath + "'"; }
    void Release();

private:
    std::string mPath;
    std::string mRefusal;
    int mDescriptor = -1;
};
} // namespace Orvane
