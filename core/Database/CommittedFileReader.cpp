#include "Database/CommittedFileReader.h"

#include "File/BinaryFileRead.h"

namespace Orvane
{
void CommittedFileReader::ListAgain()
{
    mWaiting = mList();
    mListed = true;
}

std::string CommittedFileReader::FileOf(const std::string& libraryPath)
{
    if(!mListed)
        ListAgain();
    const auto found = mWaiting.find(libraryPath);
    return found != mWaiting.end() ? found->second : libraryPath;
}

bool CommittedFileReader::Open(const std::string& libraryPath, BinaryFileRead& file, std::string& opened, bool& waiting)
{
    opened = FileOf(libraryPath);
    for(int listings = 1;; ++listings)
    {
        waiting = opened != libraryPath;
        if(file.Open(opened.c_str()))
            return true;
        if(listings == MaxListings)
            return false;
        // Gone since the listing, or not yet placed when it was made: a fresh listing tells where it is now.
        ListAgain();
        const std::string next = FileOf(libraryPath);
        if(next == opened && !waiting)
            return false; // no run holds the path's file: it is missing
        opened = next;
    }
}
} // namespace Orvane
