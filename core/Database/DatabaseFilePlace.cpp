#include "Database/DatabaseFilePlace.h"

#include "Database/LibraryFolder.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace Orvane
{
namespace
{
// Whether the folder that the path's text leads to (links followed, as SQLite follows them) is the one found beneath
// the library's folder; otherwise what stands at the path's folder in problem.
bool placeLeadsToFolderFound(int found, const std::string& path, std::string& problem)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    struct stat beneath
    {
    }, named{}, entry{};
    const int error = ::stat(parent.c_str(), &named) == 0 ? 0 : errno;
    if(error == 0 && ::fstat(found, &beneath) == 0 && beneath.st_dev == named.st_dev && beneath.st_ino == named.st_ino)
        return true;
    if(::lstat(parent.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
        problem = "the library's folder '" + parent + "' is " + LibraryFolder::KindAt(AT_FDCWD, parent.c_str()) +
                  ", which the library does not follow";
    else
        problem =
            "the library's folder '" + parent + "' is not the folder the library opened (" +
            (error == 0 ? std::string("it, or a folder on its way, was moved or replaced") : std::strerror(error)) +
            ")";
    return false;
}
} // namespace

bool DatabaseFilePlace::CheckBeforeOpen(const LibraryFolder& folder, const std::string& path, std::string& problem)
{
    for(const char* suffix : {"", "-wal", "-shm", "-journal"})
    {
        const std::string file = path + suffix;
        LibraryFolder::Place place;
        if(!folder.Find(file, place, problem))
            return false; // a folder on the way that is a link or no folder, said with what stands there
        // SQLite would open, or make, the file and its companions in the folder the path leads to.
        if(*suffix == '\0' && !placeLeadsToFolderFound(place.Folder(), path, problem))
            return false;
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
SQLiteSession::OpeningCheck DatabaseFilePlace::OpeningCheck(const LibraryFolder& folder, const std::string& path)
{
    SQLiteSession::OpeningCheck check;
    check.before = [&folder, path](std::string& problem) { return CheckBeforeOpen(folder, path, problem); };
    check.opened = [&folder, path](sqlite3* connection, std::string& problem)
    { return CheckOpened(folder, path, connection, problem); };
    return check;
}
} // namespace Orvane
