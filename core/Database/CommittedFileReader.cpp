#include "Database/CommittedFileReader.h"

#include "File/BinaryFileRead.h"

#include <cerrno>
#include <cstring>

namespace Orvane
{
namespace
{
// Why the open just made failed; a file that opened but is no regular file sets no errno.
std::string causeOfFailedOpen(int error)
{
    return error != 0 ? std::strerror(error) : "it is not a regular file";
}
} // namespace

CommittedFileReader::Attempt CommittedFileReader::OpenOnce(const std::string& libraryPath, bool listAgain,
                                                           BinaryFileRead& file, std::string& problem,
                                                           std::vector<std::string>* named)
{
    const Waiting waiting = mLookUp(libraryPath, listAgain);
    mListed = true;
    if(named != nullptr)
        *named = waiting.staged;
    if(!waiting.cannotTell.empty())
    {
        problem = waiting.cannotTell;
        return Attempt::Failed;
    }
    for(const std::string& staged : waiting.staged)
    {
        errno = 0;
        if(file.Open(staged.c_str()))
            return Attempt::Opened;
        if(errno != ENOENT)
        {
            problem =
                "its committed file, waiting to take its place, cannot be opened (" + causeOfFailedOpen(errno) + ")";
            return Attempt::Failed;
        }
    }
    // None waits any more: each took its place, or was superseded by a later run's.
    errno = 0;
    if(file.Open(libraryPath.c_str()))
        return Attempt::Opened;
    const int error = errno;
    problem =
        error == ENOENT ? std::string(FileMissing) : "its file cannot be opened (" + causeOfFailedOpen(error) + ")";
    // Superseded, and the later run's file waits: a new look finds it.
    return waiting.staged.empty() ? Attempt::Failed : Attempt::Moved;
}

bool CommittedFileReader::Open(const std::string& libraryPath, BinaryFileRead& file, std::string& problem)
{
    problem.clear();
    bool listAgain = !mListed;
    std::vector<std::string> named, firstNamed; // by the listings of this open
    int ownListings = 0;
    bool sameFilesNamed = true;
    for(int listings = 0; listings < MaxListings; ++listings)
    {
        const Attempt attempt = OpenOnce(libraryPath, listAgain, file, problem, &named);
        if(attempt == Attempt::Opened || (attempt == Attempt::Failed && listAgain))
            return attempt == Attempt::Opened;
        if(listAgain && ownListings++ == 0)
            firstNamed = named;
        else if(listAgain)
            sameFilesNamed = sameFilesNamed && named == firstNamed;
        listAgain = true; // moved on, or not found in a listing older than this open
    }
    // Every listing met a placement going by: under the writer lock none does.
    if(!mUnderWriterLock)
    {
        problem = "writes kept moving its file while it was opened";
        return false;
    }
    const bool wait = !(sameFilesNamed && ownListings > 1);
    problem.clear(); // the attempt under the lock, or the lock itself, says why it failed
    if(mUnderWriterLock([&] { return OpenOnce(libraryPath, true, file, problem) == Attempt::Opened; }, problem, wait))
        return true;
    if(problem.empty()) // a write holds the lock, and nothing was seen moving the files named
        problem = "its committed file, waiting to take its place, is missing";
    return false;
}
} // namespace Orvane
