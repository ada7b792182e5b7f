#include "Database/DatabaseOpeningLock.h"

#include "Database/LibraryWriterLock.h"

#include <unistd.h>

namespace Orvane
{
DatabaseOpeningLock::DatabaseOpeningLock(const Poco::Path& databaseFile, bool exclusive,
                                         std::chrono::steady_clock::time_point deadline)
    : mPath(Poco::Path(databaseFile).setFileName("SoundLibrary.opening").toString())
{
    mDescriptor = LibraryWriterLock::OpenLockFile(mPath, mRefusal);
    // Held by others only for an opening or a move: a short wait, never one for a whole write.
    std::string reason;
    if(mDescriptor < 0)
        return;
    const LibraryWriterLock::Result taken = LibraryWriterLock::FlockBefore(mDescriptor, exclusive, deadline, reason);
    if(taken == LibraryWriterLock::Result::Failed)
        mRefusal = "it cannot be locked: " + reason;
    if(taken != LibraryWriterLock::Result::Taken)
        Release();
}

void DatabaseOpeningLock::Release()
{
    if(mDescriptor >= 0)
        ::close(mDescriptor);
    mDescriptor = -1;
}
} // namespace Orvane
