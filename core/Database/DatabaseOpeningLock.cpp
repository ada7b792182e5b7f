#include "Database/DatabaseOpeningLock.h"

#include "Database/LibraryWriterLock.h"

#include <unistd.h>

namespace Orvane
{
DatabaseOpeningLock::DatabaseOpeningLock(const LibraryFolder& folder, const Poco::Path& databaseFile, bool exclusive,
                                         std::chrono::steady_clock::time_point deadline)
    : mPath(Poco::Path(databaseFile).setFileName("SoundLibrary.opening").toString())
{
    // Held by others only for an opening or a move: a short wait, never one for a whole write.
    LibraryWriterLock::Result taken = LibraryWriterLock::Result::Failed;
    std::string reason;
    mDescriptor = LibraryWriterLock::FlockLockFileBefore(folder, mPath, exclusive, deadline, taken, reason);
    if(taken == LibraryWriterLock::Result::FileCannotServe)
        mRefusal = reason;
    else if(taken == LibraryWriterLock::Result::Failed)
        mRefusal = "it cannot be locked: " + reason;
}

void DatabaseOpeningLock::Release()
{
    if(mDescriptor >= 0)
        ::close(mDescriptor);
    mDescriptor = -1;
}
} // namespace Orvane
