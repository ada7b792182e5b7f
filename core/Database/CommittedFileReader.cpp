#include "Database/CommittedFileReader.h"

#include "Database/LibraryFile.h"
#include "File/BinaryFileRead.h"

#include <cerrno>

namespace Orvane
{
CommittedFileReader::Attempt CommittedFileReader::OpenOnce(const std::string& libraryPath, bool listAgain,
                                                           BinaryFileRead& file, std::string& problem)
{
    const Waiting waiting = mLookUp(libraryPath, listAgain);
    mListed = true;
    if(!waiting.cannotTell.empty())
    {
        problem = waiting.cannotTell;
        return Attempt::Failed;
    }
    std::string cause;
    int error = 0;
    for(const std::string& staged : waiting.staged)
    {
        if(LibraryFile::OpenRegular(staged, file, cause, error))
            return Attempt::Opened;
        if(error != ENOENT)
        {
            problem = "its committed file, waiting to take its place, cannot be opened (" + cause + ")";
            return Attempt::Failed;
        }
    }
    // None waits any more: each took its place, or was superseded by a later run's.
    if(LibraryFile::OpenRegular(libraryPath, file, cause, error))
        return Attempt::Opened;
    problem = error == ENOENT ? std::string("its file is missing") : "its file cannot be opened (" + cause + ")";
    // Superseded, and the later run's file waits: a new look finds it.
    return waiting.staged.empty() ? Attempt::Failed : Attempt::Moved;
}

bool CommittedFileReader::Open(const std::string& libraryPath, BinaryFileRead& file, std::string& problem)
{
    problem.clear();
    bool listAgain = !mListed;
    for(int listings = 0; listings < MaxListings; ++listings)
    {
        const Attempt attempt = OpenOnce(libraryPath, listAgain, file, problem);
        if(attempt == Attempt::Opened || (attempt == Attempt::Failed && listAgain))
            return attempt == Attempt::Opened;
        listAgain = true; // moved on, or not found in a listing older than this open
    }
    // Every listing met a placement going by: under the writer lock none does.
    if(!mUnderWriterLock)
    {
        problem = "writes kept moving its file while it was opened";
        return false;
    }
    return mUnderWriterLock([&] { return OpenOnce(libraryPath, true, file, problem) == Attempt::Opened; }, problem);
}
} // namespace Orvane
