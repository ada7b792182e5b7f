#include "Database/CommittedFileReader.h"

#include "Database/LibraryFile.h"
#include "Database/LibraryFolder.h"
#include "File/BinaryFileRead.h"

#include <cerrno>

namespace Orvane
{
bool CommittedFileReader::OpenRegular(const std::string& path, BinaryFileRead& file, std::string& cause,
                                      int& error) const
{
    return mFolder != nullptr ? LibraryFile::OpenRegular(*mFolder, path, file, cause, error)
                              : LibraryFile::OpenRegular(path, file, cause, error);
}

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
    std::string cause;
    int error = 0;
    // The latest first: once one has gone, it took its place or a later run's superseded it, so the files of the
    // runs before it are older than what stands at the path.
    for(const std::string& staged : waiting.staged)
    {
        if(OpenRegular(staged, file, cause, error))
            return Attempt::Opened;
        if(error != ENOENT)
        {
            problem = "its committed file, waiting to take its place, cannot be opened (" + cause + ")";
            return Attempt::Failed;
        }
        break;
    }
    if(OpenRegular(libraryPath, file, cause, error))
        return Attempt::Opened;
    problem = error == ENOENT ? std::string(FileMissing) : "its file cannot be opened (" + cause + ")";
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
