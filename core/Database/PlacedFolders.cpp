/*
 * Collects the parent folders of changed library paths in a set, so that many files in one folder
 * cost one sync, then syncs them one after another and stops at the first failure.
 */
#include "Database/PlacedFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Orvane
{
void PlacedFolders::Add(const std::string& libraryPath)
{
    const size_t slash = libraryPath.find_last_of('/');
    // "a/b.wav" gives "a", "/b.wav" gives "/" and "b.wav" gives ".".
    mFolders.insert(slash == std::string::npos ? std::string(".")
                    : slash == 0                ? std::string("/")
                                                : libraryPath.substr(0, slash));
}

bool PlacedFolders::Sync(std::string& problem) const
{
    for(const std::string& folder : mFolders)
    {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if(descriptor < 0)
        {
            problem = "the folder '" + folder + "' cannot be opened to sync it (" + std::strerror(errno) + ")";
            return false;
        }
        bool synced = ::fsync(descriptor) == 0;
        // A file system that cannot sync a folder alone syncs whole.
        if(!synced && errno == EINVAL)
            synced = ::syncfs(descriptor) == 0;
        // Kept before close, which may overwrite errno and with it the cause reported below.
        const int error = errno;
        ::close(descriptor);
        if(!synced)
        {
            problem = "the folder '" + folder + "' cannot be synced (" + std::strerror(error) + ")";
            return false;
        }
    }
    return true;
}
} // namespace Orvane
