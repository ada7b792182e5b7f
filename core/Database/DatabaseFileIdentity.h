#pragma once
#include "Database/LibraryFolder.h"

#include <string>
#include <sys/stat.h>

namespace Orvane
{
/** Which file stands at a path: its device and inode (exists false when nothing does), so that a judgement of the
    sound database holds only for the file it read. Any thread. */
struct DatabaseFileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const DatabaseFileIdentity&) const = default;

    /** The file at the path now, links followed. */
    static DatabaseFileIdentity Of(const std::string& path)
    {
        struct stat status
        {
        };
        if(::stat(path.c_str(), &status) != 0)
            return DatabaseFileIdentity();
        return DatabaseFileIdentity{true, status.st_dev, status.st_ino};
    }
    /** What stands at the path beneath the library's folder (no link followed at any component). */
    static DatabaseFileIdentity Of(const LibraryFolder& folder, const std::string& path)
    {
        struct stat status
        {
        };
        if(!folder.Status(path, status))
            return DatabaseFileIdentity();
        return DatabaseFileIdentity{true, status.st_dev, status.st_ino};
    }
};
} // namespace Orvane
