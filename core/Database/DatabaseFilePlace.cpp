#include "Database/DatabaseFilePlace.h"

#include "Database/LibraryFolder.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace Orvane
{
bool DatabaseFilePlace::CheckBeforeOpen(const LibraryFolder& folder, const std::string& path, std::string& problem)
{
    for(const char* suffix : {"", "-wal", "-shm", "-journal"})
    {
        const std::string file = path + suffix;
        LibraryFolder::Place place;
        if(!folder.Find(file, place, problem))
            return false; // a folder on the way that is a link or no folder, said with what stands there
        struct stat status
        {
        };
        if(::fstatat(place.Folder(), place.Name(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if(errno == ENOENT)
                continue;
            problem = "the sound database's file '" + file + "' cannot be examined: " + std::strerror(errno);
            return false;
        }
        if(S_ISLNK(status.st_mode))
        {
            problem = "the sound database's file '" + file + "' is " +
                      LibraryFolder::KindAt(place.Folder(), place.Name()) + ", which the library does not follow";
            return false;
        }
    }
    return true;
}

bool DatabaseFilePlace::CheckOpened(const LibraryFolder& folder, const std::string& path, sqlite3* connection,
                                    std::string& problem)
{
    // SQLite tells whether its path still names the file it opened; the path must name the file found beneath the
    // library's folder too.
    int moved = 1;
    struct stat byPath
    {
    }, beneath{};
    if(connection == nullptr || sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
    {
        problem = "the sound database '" + path + "' that SQLite opened cannot be told from another file";
        return false;
    }
    if(moved != 0 || ::stat(path.c_str(), &byPath) != 0 || !folder.Status(path, beneath) ||
       byPath.st_dev != beneath.st_dev || byPath.st_ino != beneath.st_ino)
    {
        problem = "the sound database '" + path +
                  "' that SQLite opened is not the file that the library's folder "
                  "holds there (a folder on its way was moved or replaced)";
        return false;
    }
    return true;
}
} // namespace Orvane
